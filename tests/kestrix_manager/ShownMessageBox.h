#pragma once
// The program's generic message box, built to show without a modal loop: a test shows
// it for the time of a screenshot or a measurement.
#include <wx/msgdlg.h>
// After the toolkit's box, which it builds on.
#include <wx/generic/msgdlgg.h>

namespace kxtest {

class ShownBox : public wxGenericMessageDialog {
public:
    ShownBox(wxWindow* parent, const wxString& message, const wxString& caption, long style)
        : wxGenericMessageDialog(parent, message, caption, style) {
        DoCreateMsgdialog();
    }
};

} // namespace kxtest
