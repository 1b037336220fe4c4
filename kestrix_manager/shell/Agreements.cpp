/*
 * Finds the installed agreements document, takes its MD5 digest, and decides by exact string
 * comparison whether the user must accept it again.
 */
#include "kestrix_manager/shell/Agreements.h"

#include "Util/Md5.h"
#include "Util/ProductData.h"
#include "platform/ProgramDataFolder.h"

namespace kxm {

std::string AgreementsDocumentPath() {
    return platform::ProgramDataFolder() + "/" + kAgreementsFileName;
}

std::string AgreementsDigest(const std::string& path) {
    std::string digest;
    // A read failure gives an empty digest, never a partial one.
    if (!FileMd5Hex(path.c_str(), digest))
        return std::string();
    return digest;
}

bool NeedsAgreement(const std::string& currentDigest, const std::string& storedDigest) {
    return currentDigest != storedDigest;
}

std::string PrivacyPolicyUrl() {
    return "https://" + product::ReleaseNotesHost() + "/privacy-policy/";
}

} // namespace kxm
