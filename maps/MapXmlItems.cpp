/*
 * Reads XML items for the map reader through TinyXML lookups and locale-independent number
 * parsers: ParseDecimal backs ReadInt, AtoI and IntAttribute, and ReadDouble wraps
 * std::from_chars; base64 text goes to the program's decoder.
 */
#include "maps/MapXmlItems.h"

#include "pkg/B8x8E7r.h"

#include <tinyxml.h>

#include <charconv>
#include <climits>
#include <cstring>

namespace Maps::xml {
namespace {

// The C locale's white space, tested without consulting the process locale.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal digits after optional white space and sign, saturated to 32 bits.
bool ParseDecimal(const char* text, std::int32_t& out) {
    if (text == nullptr)
        return false;
    const char* p = text;
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Digits stop counting once the value passes 2^32 yet are still consumed, so the long long
        // cannot overflow and the clamp below still saturates.
        if (v <= 1ll << 32)
            v = v * 10 + (*p - '0');
    }
    if (negative)
        v = -v;
    // Example: "-2147483648" gives 2147483648, negated to exactly INT32_MIN; "-99999999999" stops
    // growing at 9999999999 and clamps to INT32_MIN.
    out = static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    return true;
}

} // namespace

const TiXmlElement* Item(const TiXmlElement* root, const char* name) {
    if (root == nullptr)
        return nullptr;
    const TiXmlNode* node = root->FirstChild(name);
    return node ? node->ToElement() : nullptr;
}

const char* Text(const TiXmlElement* element) {
    return element ? element->GetText() : nullptr;
}

bool ReadInt(const char* text, std::int32_t& out) {
    return ParseDecimal(text, out);
}

bool ReadDouble(const char* text, double& out) {
    if (text == nullptr)
        return false;
    const char* p = text;
    while (IsCSpace(*p))
        ++p;
    // from_chars takes a minus but no plus; "+-1" is no number for "%lf" either.
    if (*p == '+') {
        ++p;
        if (*p == '-')
            return false;
    }
    double v = 0;
    const auto r = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
    // Only a text with no number fails; characters after the number are ignored.
    if (r.ec == std::errc::invalid_argument)
        return false;
    out = v;  // a number beyond a double's range reads as 0
    return true;
}

std::int32_t AtoI(const char* text) {
    std::int32_t v = 0;
    return ParseDecimal(text, v) ? v : 0;
}

bool IntAttribute(const TiXmlElement* element, const char* name, std::int32_t& out) {
    // Attribute yields null for a missing attribute, which ParseDecimal rejects, leaving out
    // untouched.
    return element && ParseDecimal(element->Attribute(name), out);
}

std::vector<std::uint8_t> DecodeBase64(const char* text) {
    return text ? DecodeBase64(text, std::strlen(text)) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> DecodeBase64(const char* text, std::size_t length) {
    std::vector<std::uint8_t> out;
    pkg::B8x8E7r decoder;
    decoder.decode(reinterpret_cast<const std::uint8_t*>(text), length, out);
    return out;
}

} // namespace Maps::xml
