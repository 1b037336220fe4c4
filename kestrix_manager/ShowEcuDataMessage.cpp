/*
 * Looks up the key's text and shows it through ShowMessageDialog, with the buttons chosen from the
 * key alone.
 */
#include "kestrix_manager/ShowEcuDataMessage.h"

#include "kestrix_manager/ShowMessageDialog.h"
#include "kestrix_manager/device/UiMessageTexts.h"

#include <wx/msgdlg.h>

int ShowEcuDataMessage(wxWindow* parent, const std::string& key) {
    // Only these two keys get OK alone; every other key, an unknown one included, also offers
    // Cancel.
    const bool okOnly = key == "UI_INFO_EXPOSE_USER_FAILED" || key == "UI_INFO_IMPORT_USER_FAILED";
    return ShowMessageDialog(parent, wxString::FromUTF8(GetUiMessageText(key)), "ECU Data",
                             (okOnly ? wxOK : wxOK | wxCANCEL) | wxICON_INFORMATION);
}
