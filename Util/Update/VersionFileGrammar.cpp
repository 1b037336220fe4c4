/*
 * Checks the version file's two line patterns in one forward scan. Each helper takes the text and
 * a shared position, moves it past what it accepts, and returns false at the first byte that
 * breaks its rule. MatchesVersionPattern calls them in grammar order: three numbers, an optional
 * pre-release, then an optional build. Both matchers accept a line only when the scan ends exactly
 * at its end.
 */
#include "Util/Update/VersionFileGrammar.h"

namespace Util {
namespace Update {
namespace detail {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsIdentifierChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// 0|[1-9]\d* at pos, followed by nothing else of the number.
bool NumericPart(const std::string& s, std::size_t& pos) {
    if (pos >= s.size() || !IsDigit(s[pos]))
        return false;
    // A leading zero must stand alone: "0" and "0.1" pass, but "01" fails.
    if (s[pos] == '0') {
        ++pos;
        return pos >= s.size() || !IsDigit(s[pos]);
    }
    while (pos < s.size() && IsDigit(s[pos]))
        ++pos;
    return true;
}

// Dot-separated identifiers of [0-9a-zA-Z-]+; for a pre-release, an all-digit
// identifier has no leading zero.
bool Identifiers(const std::string& s, std::size_t& pos, bool prerelease) {
    for (;;) {
        const std::size_t start = pos;
        bool allDigits = true;
        while (pos < s.size() && IsIdentifierChar(s[pos])) {
            allDigits = allDigits && IsDigit(s[pos]);
            ++pos;
        }
        const std::size_t length = pos - start;
        // An empty identifier fails, which rejects "1.2.3-", "1.2.3+" and "1.2.3-a..b".
        if (length == 0)
            return false;
        // Only a pre-release rejects "01". "0a" passes there because it has a letter, and a build
        // accepts "01".
        if (prerelease && allDigits && length > 1 && s[start] == '0')
            return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            continue;
        }
        return true;
    }
}

} // namespace

bool MatchesVersionPattern(const std::string& line) {
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (!NumericPart(line, pos))
            return false;
        if (i < 2) {
            if (pos >= line.size() || line[pos] != '.')
                return false;
            ++pos;
        }
    }
    if (pos < line.size() && line[pos] == '-') {
        ++pos;
        if (!Identifiers(line, pos, true))
            return false;
    }
    if (pos < line.size() && line[pos] == '+') {
        ++pos;
        if (!Identifiers(line, pos, false))
            return false;
    }
    // Anything left over, such as trailing space or a second "-" after the build, fails the line.
    return pos == line.size();
}

bool MatchesReleaseDatePattern(const std::string& line) {
    // Only the shape is checked, so "12-31-2024" and "99-99-0000" both pass.
    if (line.size() != 10)
        return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool ok = (i == 2 || i == 5) ? line[i] == '-' : IsDigit(line[i]);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace detail
} // namespace Update
} // namespace Util
