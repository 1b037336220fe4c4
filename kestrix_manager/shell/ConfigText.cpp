/*
 * Reads and rewrites settings text. ParseConfigInt accepts a whole string as an int. ExpandEnvRefs
 * replaces environment references through a lookup callback, which defaults to ProcessEnv.
 * ConfigKeyComponent escapes outside text into one key component, and IsSafeConfigKey checks a
 * whole key path. The functions share only the character helpers below and keep no state.
 */
#include "kestrix_manager/shell/ConfigText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kxm {
namespace {

// std::strchr also finds the terminating NUL of the set, so without the '\0' test an embedded zero
// byte would count as white space.
bool IsTrimSpace(char c) { return std::strchr(" \f\n\r\t\v", c) != nullptr && c != '\0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

} // namespace

std::optional<int> ParseConfigInt(const std::string& text) {
    std::size_t i = 0, n = text.size();
    while (i < n && IsTrimSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::size_t digitsStart = i;
    long long value = 0;
    while (i < n && IsDigit(text[i])) {
        value = value * 10 + (text[i] - '0');
        // The bound is INT_MAX + 1 rather than INT_MAX so that "-2147483648" can still reach
        // INT_MIN. "2147483648" also passes here and is refused by the range test once the sign is
        // applied.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;  // stop before the accumulator can overflow
        ++i;
    }
    if (i == digitsStart)
        return std::nullopt;
    while (i < n && IsTrimSpace(text[i]))
        ++i;
    // Any character left after the trailing blanks, as in "12a" or "1 2", refuses the whole text.
    if (i != n)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::string> ProcessEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::string ExpandEnvRefs(const std::string& text, const EnvLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        char c = text[i];
        // An escape consumes both characters and emits only the '%' or '$', so \$HOME gives
        // "$HOME" without a lookup.
        if (c == '\\' && i + 1 < n && (text[i + 1] == '%' || text[i + 1] == '$')) {
            out += text[i + 1];
            i += 2;
            continue;
        }
        if (c != '%' && c != '$') {
            out += c;
            ++i;
            continue;
        }
        // A reference: find the name and the closing character its form needs.
        std::size_t nameStart = i + 1;
        char close = 0;
        if (c == '%') {
            close = '%';
        } else if (nameStart < n && (text[nameStart] == '{' || text[nameStart] == '(')) {
            close = text[nameStart] == '{' ? '}' : ')';
            ++nameStart;
        }
        std::size_t nameEnd = nameStart;
        while (nameEnd < n && IsNameChar(text[nameEnd]))
            ++nameEnd;
        std::size_t end = nameEnd;  // one past the whole reference
        // An empty name, as in a lone "$" or "50% off", or a missing closing character makes the
        // reference malformed.
        bool wellFormed = nameEnd > nameStart;
        if (close) {
            wellFormed = wellFormed && nameEnd < n && text[nameEnd] == close;
            end = nameEnd + 1;
        }
        std::optional<std::string> value;
        if (wellFormed)
            value = lookup(text.substr(nameStart, nameEnd - nameStart));
        if (value) {
            out += *value;
            i = end;
        } else if (wellFormed) {
            // An unset variable: the reference stays as written, closing character
            // included, so it cannot pair up with a later one.
            out.append(text, i, end - i);
            i = end;
        } else {
            // Not a reference: the introducing character stays and the rest is
            // scanned as ordinary text.
            out += c;
            ++i;
        }
    }
    return out;
}

std::string ConfigKeyComponent(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    if (text.empty())
        return "%";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // '.' is plain except as the first byte, so ".." becomes "%2E." and "a.b" stays as it is.
        bool plain = IsNameChar(static_cast<char>(c)) || c == '-' || c == '+' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each escaped byte gives two upper-case hex digits, high nibble first; "a/b" becomes
            // "a%2Fb".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IsSafeConfigKey(const std::string& key) {
    if (key.empty())
        return false;
    // A leading '/' is skipped, so "/" alone has no components and is refused.
    std::size_t start = key[0] == '/' ? 1 : 0;
    if (start == key.size())
        return false;
    while (start <= key.size()) {
        std::size_t slash = key.find('/', start);
        std::size_t end = slash == std::string::npos ? key.size() : slash;
        std::string part = key.substr(start, end - start);
        // Only an empty last component passes: "a/" is accepted, while "a//b" and "a//" meet an
        // empty component followed by a slash and are refused.
        if (part.empty() && slash == std::string::npos && end > 1)
            break;  // one trailing "/" names a group
        if (part.empty() || part == "." || part == "..")
            return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f)
                return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace kxm
