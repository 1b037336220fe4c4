/*
 * Formats a float in fixed notation through a stream pinned to the classic locale, so the decimal
 * point is '.' whatever the global locale is.
 */
#include "Util/datatype_conversion/DatatypeToString.h"

#include <locale>
#include <sstream>

namespace util {

std::string DatatypeToString::FloatToString(float value, int precision) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(precision < 0 ? 0 : precision);
    out << static_cast<double>(value);
    return out.str();
}

} // namespace util
