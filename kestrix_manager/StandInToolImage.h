#pragma once
// A plain 24 by 24 tool image (a coloured tile with a letter) for pages whose own
// image comes with their subsystem.
#include <wx/bitmap.h>
#include <wx/colour.h>

wxBitmap StandInToolImage(wxColour colour, char letter);
