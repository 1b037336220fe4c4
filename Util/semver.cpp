/*
 * Parses, prints and orders versions. The text constructor reads each number with StrToUl32 and
 * finds the pre-release and build by searching the tail after the second dot. operator<< writes
 * the fields back in that order, and str goes through it. Ordering compares the three numbers,
 * then whether a pre-release is present, then the identifiers pairwise.
 */
#include "Util/semver.h"

#include <cstring>
#include <sstream>

namespace semver {
namespace v2 {

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 exceeds every base used (8, 10 and 16), so any other byte ends a number.
    return 99;
}

// strtoul(text, nullptr, 0) of a runtime whose unsigned long has 32 bits, as the
// version texts were written for: white space skipped, optional sign (a '-' negates
// modulo 2^32), "0x" hexadecimal, leading "0" octal, saturation at 0xFFFFFFFF.
// Stops at the first byte that cannot continue the number, a zero byte included.
std::uint32_t StrToUl32(const std::string& text) {
    const char* p = text.c_str();
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    unsigned base = 10;
    // The third byte must be a hex digit. "0x" alone, or "0xg", falls to octal and reads only the
    // "0", giving 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    // The leading '0' of an octal number is read as a digit too. "010" gives 8, and "08" stops at
    // the '8' and gives 0.
    for (; DigitValue(*p) < static_cast<int>(base); ++p) {
        value = value * base + static_cast<unsigned>(DigitValue(*p));
        // Clamping on each step keeps value times base within 64 bits, so later digits cannot wrap
        // it.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    const std::uint32_t result = static_cast<std::uint32_t>(value);
    // "-1" gives 0xFFFFFFFF, by unsigned negation modulo 2^32.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

// atol of a runtime whose long has 32 bits, for texts of decimal digits only.
std::int32_t AtoL32(const std::string& digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return static_cast<std::int32_t>(value);
}

bool IsNumericIdentifier(const std::string& identifier) {
    for (char c : identifier)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

Version::Version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                 std::string prerelease, std::string build)
    : major(major), minor(minor), patch(patch), prerelease(std::move(prerelease)),
      build(std::move(build)) {}

// Each missing piece keeps its default: "2.5" yields 2.5.1 and "7" yields 7.0.1.
Version::Version(const std::string& text) : major(0), minor(0), patch(1) {
    std::istringstream in(text);
    std::string piece;
    if (!std::getline(in, piece, '.'))
        return;
    major = StrToUl32(piece);
    if (!std::getline(in, piece, '.'))
        return;
    minor = StrToUl32(piece);
    std::string rest;
    if (!std::getline(in, rest))
        return;
    // The reading stops at '-' or '+', so "3-rc.1+b" still gives patch 3.
    patch = StrToUl32(rest);

    const std::size_t plus = rest.find('+');
    const std::size_t minus = rest.find('-');
    // A '-' after the '+' belongs to the build, so "3+b-1" has no pre-release and the build "b-1".
    // With no '+', plus is npos, so any '-' qualifies.
    if (minus != std::string::npos && minus < plus) {
        const std::size_t end = plus == std::string::npos ? rest.size() : plus;
        prerelease = rest.substr(minus + 1, end - minus - 1);
    }
    if (plus != std::string::npos)
        build = rest.substr(plus + 1);
}

std::string Version::str() const {
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const Version& version) {
    // Version(1,2,3,"rc.1","b5") prints "1.2.3-rc.1+b5"; an empty part is dropped together with
    // its sign.
    out << version.major << '.' << version.minor << '.' << version.patch;
    if (!version.prerelease.empty())
        out << '-' << version.prerelease;
    if (!version.build.empty())
        out << '+' << version.build;
    return out;
}

std::vector<std::string> SplitVersionIdentifiers(const std::string& text) {
    std::vector<std::string> identifiers;
    std::istringstream in(text);
    std::string identifier;
    while (std::getline(in, identifier, '.'))
        identifiers.push_back(identifier);
    return identifiers;
}

int ComparePrereleaseIdentifiers(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = SplitVersionIdentifiers(a);
    const std::vector<std::string> right = SplitVersionIdentifiers(b);
    for (std::size_t i = 0;; ++i) {
        // A list that has matched so far but is shorter is lower: "alpha" is below "alpha.1".
        if (i == left.size())
            return i == right.size() ? 0 : -1;
        if (i == right.size())
            return 1;
        const bool leftNumeric = IsNumericIdentifier(left[i]);
        const bool rightNumeric = IsNumericIdentifier(right[i]);
        if (leftNumeric && rightNumeric) {
            // Numeric identifiers compare by value, so "2" is below "10", although a byte
            // comparison would order them the other way.
            const std::int32_t difference = AtoL32(left[i]) - AtoL32(right[i]);
            if (difference != 0)
                return difference;
        } else if (leftNumeric) {
            // A numeric identifier is lower than an alphanumeric one, so "1" is below "a".
            return -1;
        } else if (rightNumeric) {
            return 1;
        } else {
            // Alphanumeric identifiers compare by bytes, so uppercase sorts first: "Beta" is below
            // "alpha".
            const int order = left[i].compare(right[i]);
            if (order != 0)
                return order;
        }
    }
}

bool operator<(const Version& left, const Version& right) {
    if (left.major != right.major)
        return left.major < right.major;
    if (left.minor != right.minor)
        return left.minor < right.minor;
    if (left.patch != right.patch)
        return left.patch < right.patch;
    const bool leftPre = !left.prerelease.empty();
    const bool rightPre = !right.prerelease.empty();
    // Only one side has a pre-release, and that side is lower: 1.0.0-rc is below 1.0.0.
    if (leftPre != rightPre)
        return leftPre;
    // Neither side has a pre-release, so the two are equal in precedence; the build is never
    // compared.
    if (!leftPre)
        return false;
    return ComparePrereleaseIdentifiers(left.prerelease, right.prerelease) < 0;
}

} // namespace v2
} // namespace semver
