#pragma once
// A bitmap made from an XPM image compiled into the program, with every pixel of
// the mask colour transparent (the shell's images use magenta, "#FF00FF").
#include <wx/bitmap.h>
#include <wx/colour.h>

class KXMXPMBitmap : public wxBitmap {
public:
    KXMXPMBitmap(const char* const* xpm, wxColour maskColour);
    ~KXMXPMBitmap() override;
};
