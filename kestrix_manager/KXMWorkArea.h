#pragma once
// The part of the screen a window may take: the work area of the display it is on
// (the primary display when it is on none).
#include <wx/gdicmn.h>

class wxWindow;

wxRect DisplayWorkArea(const wxWindow* window);
