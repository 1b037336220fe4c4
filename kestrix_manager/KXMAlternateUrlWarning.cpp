/*
 * Warns at start-up about an alternate update location: ShouldWarnAboutAlternateUrl weighs the use
 * flag and the no-prompt flag, and the warning names the stored address with its environment
 * references expanded.
 */
#include "kestrix_manager/KXMAlternateUrlWarning.h"

#include "kestrix_manager/shell/AlternateUpdateUrl.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/ShowMessageDialog.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

void WarnAboutAlternateUpdateUrl(wxWindow* parent) {
    if (!kxm::ShouldWarnAboutAlternateUrl(ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, false),
                                          ReadConfigBool(kxm::kAlternateUpdateUrlNoPromptKey, false)))
        return;
    const wxString url = ReadConfigString(kxm::kAlternateUpdateUrlKey, wxString());
    const std::string urlText(url.utf8_str());
    if (!kxm::IsWebUrl(urlText))
        wxLogWarning("the alternate update location is not an http or https address: %s", url);
    // Yes only clears the use flag and keeps the address stored; an address that is not a web
    // address is still shown, after its log line.
    if (ShowMessageDialog(parent, wxString::FromUTF8(kxm::AlternateUrlWarningText(urlText)), "Kestrix Manager",
                          wxYES_NO | wxICON_WARNING) == wxID_YES)
        WriteConfigBool(kxm::kUseAlternateUpdateUrlKey, false);
}
