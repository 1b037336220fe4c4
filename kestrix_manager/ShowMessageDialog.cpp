#include "kestrix_manager/ShowMessageDialog.h"

#include "kestrix_manager/shell/TextWrap.h"

#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <wx/msgdlg.h>
// After the toolkit's box, which it builds on.
#include <wx/generic/msgdlgg.h>

#include <algorithm>

// The box adds its icon and margins to the text, and keeps a quarter of the area free
// (a line of a thousand pixels lost its end on a 1,024 pixel screen).
wxString FittedMessageText(wxWindow* parent, const wxString& message) {
    const int display = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const int maxWidth = std::max(200, area.width * 3 / 4 - 120);
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    return wxString::FromUTF8(kxm::WrapText(message.utf8_string(), maxWidth, [&](const std::string& line) {
        return dc.GetTextExtent(wxString::FromUTF8(line)).x;
    }));
}

int ShowMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    wxGenericMessageDialog dialog(parent, FittedMessageText(parent, message), caption, style);
    return dialog.ShowModal();
}
