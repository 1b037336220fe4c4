#pragma once
// The agreements gate without windows: which document is installed, its digest and
// whether the user must be asked (again) to accept it.
#include <string>

namespace kxm {

inline constexpr const char* kAgreementsFileName = "EULA_KXM.htm";
// Settings key of the digest of the document the user accepted last.
inline constexpr const char* kAcceptedAgreementsKey = "/Updates/CurrentLicenseMD5";

// The program's data folder + "/EULA_KXM.htm".
std::string AgreementsDocumentPath();

// MD5 of the whole file as 32 lowercase hex digits; empty when the file cannot be
// read or is empty.
std::string AgreementsDigest(const std::string& path);

// The document must be shown when its digest is not exactly the stored one (no
// case folding: a stored upper-case digest asks again).
bool NeedsAgreement(const std::string& currentDigest, const std::string& storedDigest);

// The privacy-policy page on the maker's web host.
std::string PrivacyPolicyUrl();

} // namespace kxm
