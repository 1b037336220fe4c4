#include "kestrix_manager/ShowMessageDialog.h"

#include <wx/msgdlg.h>
// After the toolkit's box, which it builds on.
#include <wx/generic/msgdlgg.h>

int ShowMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    wxGenericMessageDialog dialog(parent, message, caption, style);
    return dialog.ShowModal();
}
