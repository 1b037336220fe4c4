/*
 * Gates the program on the agreements document. The installed document's digest is compared with
 * the digest stored in the config, and the Accept dialog is shown only when kxm::NeedsAgreement
 * asks for it. Passing the gate sets a process-wide flag that AgreementsAcceptedThisRun reports.
 */
#include "kestrix_manager/KXMAgreements.h"

#include "kestrix_manager/shell/Agreements.h"
#include "kestrix_manager/KXMAcceptAgreementsDialog.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMReadAgreementsDialog.h"

#include <wx/log.h>

#include <atomic>

namespace {

std::atomic<bool> acceptedThisRun{false};

} // namespace

std::string GetAgreementMD5() {
    const std::string path = kxm::AgreementsDocumentPath();
    std::string digest = kxm::AgreementsDigest(path);
    if (digest.empty())
        wxLogWarning("agreements document missing, unreadable or empty: %s", wxString::FromUTF8(path));
    return digest;
}

std::string ReadStoredAgreementMD5() {
    return std::string(ReadConfigString(kxm::kAcceptedAgreementsKey, wxString()).utf8_str());
}

bool CheckAgreementsAccepted(wxWindow* parent) {
    const std::string current = GetAgreementMD5();
    const std::string stored = ReadStoredAgreementMD5();
    if (kxm::NeedsAgreement(current, stored)) {
        KXMAcceptAgreementsDialog dialog(parent, "Kestrix Manager");
        if (dialog.ShowModal() != wxID_YES)
            return false;
        // The digest is stored only after Accept, so declining leaves both the stored digest and
        // the flag as they were.
        WriteConfigString(kxm::kAcceptedAgreementsKey, wxString::FromUTF8(current));
    }
    acceptedThisRun.store(true);
    return true;
}

bool AgreementsAcceptedThisRun() {
    return acceptedThisRun.load();
}

void ShowAgreements(wxWindow* parent) {
    KXMReadAgreementsDialog dialog(parent, "Kestrix Manager");
    dialog.ShowModal();
}
