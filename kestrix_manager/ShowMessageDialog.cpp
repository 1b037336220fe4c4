#include "kestrix_manager/ShowMessageDialog.h"

#include <wx/display.h>
#include <wx/msgdlg.h>
// After the toolkit's box, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

int FittedMessageWidth(wxWindow* parent) {
    const int display = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    return std::max(200, area.width * 3 / 4 - 120);
}

namespace {

// The box with its lines broken to fit as it is about to show; its message stays the
// text as written.
class FittedMessageBox : public wxGenericMessageDialog {
public:
    FittedMessageBox(wxWindow* parent, const wxString& message, const wxString& caption, long style)
        : wxGenericMessageDialog(parent, message, caption, style), width_(FittedMessageWidth(parent)) {
        Bind(wxEVT_INIT_DIALOG, &FittedMessageBox::OnInit, this);
    }

private:
    void OnInit(wxInitDialogEvent& event) {
        event.Skip();
        bool wrapped = false;
        // The language's own cast: the toolkit's casts a pointer to the type before they
        // check it, which is undefined for the box's other children.
        for (wxWindow* child : GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetSize().x > width_) {
                text->Wrap(width_);
                wrapped = true;
            }
        if (wrapped && GetSizer()) {
            GetSizer()->SetSizeHints(this);
            Centre(wxBOTH);
        }
    }
    int width_;
};

} // namespace

int ShowMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    FittedMessageBox dialog(parent, message, caption, style);
    return dialog.ShowModal();
}
