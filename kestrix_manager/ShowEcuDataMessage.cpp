#include "kestrix_manager/ShowEcuDataMessage.h"

#include "kestrix_manager/device/UiMessageTexts.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

int ShowEcuDataMessage(wxWindow* parent, const std::string& key) {
    const bool okOnly = key == "UI_INFO_EXPOSE_USER_FAILED" || key == "UI_INFO_IMPORT_USER_FAILED";
    // The toolkit's own dialog: a closing program can end it (GTK's runs a loop of its own).
    wxGenericMessageDialog box(parent, wxString::FromUTF8(GetUiMessageText(key)), "ECU Data",
                        (okOnly ? wxOK : wxOK | wxCANCEL) | wxICON_INFORMATION);
    return box.ShowModal();
}
