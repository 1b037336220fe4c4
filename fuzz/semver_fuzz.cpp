// The lenient semantic-version parser and its precedence on arbitrary texts: the
// input is cut at its first zero byte into two versions.
#include "fuzz/support/Check.h"
#include "Util/Update/VersionFileGrammar.h"
#include "Util/semver.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using semver::v2::Version;

namespace {

// A text of the standard pattern whose numbers fit 32 bits prints back unchanged.
bool RoundTrips(const std::string& text) {
    if (!Util::Update::detail::MatchesVersionPattern(text))
        return false;
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = text.find_first_not_of("0123456789", pos);
        if (end - pos > 9)
            return false;
        pos = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string a = input.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    const Version va(a), vb(b);
    const std::string sa = va.str();
    Check(!(va < va) && !(vb < vb));
    Check(!(va < vb && vb < va));
    Check(semver::v2::ComparePrereleaseIdentifiers(va.prerelease, va.prerelease) == 0);
    const int ab = semver::v2::ComparePrereleaseIdentifiers(va.prerelease, vb.prerelease);
    const int ba = semver::v2::ComparePrereleaseIdentifiers(vb.prerelease, va.prerelease);
    Check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    if (RoundTrips(a))
        Check(sa == a);
    return 0;
}
