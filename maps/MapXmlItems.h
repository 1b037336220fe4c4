#pragma once
// How the map reader takes items from its XML: direct children looked up by name,
// element texts, and numbers read the way the C conversions "%d", "%lf" and atoi read
// them (independent of the process locale, out-of-range values saturated).
#include <cstddef>
#include <cstdint>
#include <vector>

class TiXmlElement;

namespace Maps::xml {

// The root's first child node of that name when it is an element; else null.
const TiXmlElement* Item(const TiXmlElement* root, const char* name);
// The value of the element's first child when that child is a text node; else null.
const char* Text(const TiXmlElement* element);

// "%d": leading white space and a sign, then decimal digits; the rest is ignored.
// False, out untouched, when the text does not begin with a number.
bool ReadInt(const char* text, std::int32_t& out);
// "%lf", stored by the caller as it needs.
bool ReadDouble(const char* text, double& out);
// atoi: 0 when the text does not begin with a number.
std::int32_t AtoI(const char* text);
// The named attribute read by ReadInt; false when absent or not a number.
bool IntAttribute(const TiXmlElement* element, const char* name, std::int32_t& out);

// Base64 text decoded by the program's lenient decoder (stops at "=" or any other
// character outside the alphabet); null gives nothing.
std::vector<std::uint8_t> DecodeBase64(const char* text);
// The same on `length` characters.
std::vector<std::uint8_t> DecodeBase64(const char* text, std::size_t length);

} // namespace Maps::xml
