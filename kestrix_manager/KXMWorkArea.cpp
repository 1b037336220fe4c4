/*
 * Falls back to display 0 when the window is on no display.
 */
#include "kestrix_manager/KXMWorkArea.h"

#include <wx/display.h>

wxRect DisplayWorkArea(const wxWindow* window) {
    const int display = wxDisplay::GetFromWindow(window);
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
}
