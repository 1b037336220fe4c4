#include "maps/XmlNesting.h"

#include <cctype>
#include <cstring>

namespace Maps {
namespace {

bool StartsWith(const char* p, const char* s) {
    return std::strncmp(p, s, std::strlen(s)) == 0;
}

bool StartsWithNoCase(const char* p, const char* s) {
    for (; *s; ++p, ++s)
        if (*p == 0 || std::tolower(static_cast<unsigned char>(*p)) != *s)
            return false;
    return true;
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The parser takes a letter, '_' or any byte from 127 up as the start of a name.
bool IsNameStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 127 || std::isalpha(u) || u == '_';
}

const char* SkipPast(const char* p, const char* end) {
    const char* at = std::strstr(p, end);
    return at ? at + std::strlen(end) : p + std::strlen(p);
}

const char* SkipQuoted(const char* p) {
    const char quote = *p;
    const char* end = std::strchr(p + 1, quote);
    return end ? end + 1 : p + std::strlen(p);
}

// A start tag from its name on: quoted values may hold '>'; self-closing when "/>" ends it.
const char* SkipTag(const char* p, bool& selfClosing) {
    char previous = 0;
    while (*p) {
        if (*p == '"' || *p == '\'') {
            previous = *p;
            p = SkipQuoted(p);
        } else if (*p == '>') {
            selfClosing = previous == '/';
            return p + 1;
        } else {
            previous = *p++;
        }
    }
    selfClosing = true;  // the text ends inside the tag: the parser fails there
    return p;
}

// "<?xml": the parser honours quotes only in its three attributes; other words end
// at white space or '>'.
const char* SkipDeclaration(const char* p) {
    while (*p) {
        if (*p == '>')
            return p + 1;
        while (IsSpace(*p))
            ++p;
        if (StartsWithNoCase(p, "version") || StartsWithNoCase(p, "encoding") ||
            StartsWithNoCase(p, "standalone")) {
            while (*p && *p != '=' && *p != '>')
                ++p;
            if (*p != '=')
                continue;
            ++p;
            while (IsSpace(*p))
                ++p;
            if (*p == '"' || *p == '\'')
                p = SkipQuoted(p);
        } else {
            while (*p && *p != '>' && !IsSpace(*p))
                ++p;
        }
    }
    return p;
}

} // namespace

int XmlNestingDepth(const char* p, int limit) {
    int depth = 0;
    int deepest = 0;
    while (*p) {
        if (*p != '<') {
            ++p;
        } else if (StartsWithNoCase(p, "<?xml")) {
            p = SkipDeclaration(p + 5);
        } else if (StartsWith(p, "<!--")) {
            p = SkipPast(p + 4, "-->");
        } else if (StartsWith(p, "<![CDATA[")) {
            p = SkipPast(p + 9, "]]>");
        } else if (p[1] == '/' && depth > 0) {
            --depth;
            p = SkipPast(p + 2, ">");
        } else if (IsNameStart(p[1])) {
            bool selfClosing = false;
            p = SkipTag(p + 1, selfClosing);
            const int level = depth + 1;  // an empty element is a level too
            if (!selfClosing)
                depth = level;
            if (level > deepest) {
                deepest = level;
                if (deepest > limit)
                    return limit + 1;
            }
        } else {
            p = SkipPast(p + 1, ">");  // other markup ends at the first '>'
        }
    }
    return deepest;
}

} // namespace Maps
