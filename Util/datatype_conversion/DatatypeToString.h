#pragma once
// Numbers as text for display, independent of the user's locale.
#include <string>

namespace util {

class DatatypeToString {
public:
    // The value widened to double, in fixed notation with `precision` digits after
    // the point ("%.*f" in the classic locale); a negative precision counts as 0.
    static std::string FloatToString(float value, int precision);
};

} // namespace util
