/*
 * Builds and recognises timestamped copy names. KeptName formats the stamp in local time.
 * IsKeptNameOf checks only the shape, without reading the stamp as a date. FreeKeptName asks the
 * caller's predicate about each numbered variant in turn.
 */
#include "Util/KeptName.h"

#include <cctype>

namespace util {

namespace {

bool Digits(const std::string& text, std::size_t from, std::size_t count) {
    if (count == 0 || from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

} // namespace

std::string KeptName(const std::string& name, std::time_t when, int n) {
    std::tm local {};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string kept = name + "." + stamp;
    // An n of 1, or anything below it, gives the bare stamp, so the first copy carries no number.
    if (n >= 2)
        kept += "-" + std::to_string(n);
    return kept;
}

bool IsKeptNameOf(const std::string& name, const std::string& candidate) {
    if (candidate.size() <= name.size() + 1 || candidate.compare(0, name.size(), name) != 0 ||
        candidate[name.size()] != '.')
        return false;
    const std::string rest = candidate.substr(name.size() + 1);
    // The rest must start with 8 digits, a dash and 6 digits. It then either ends, or goes on with
    // a dash and at least one digit, because Digits refuses a count of zero.
    if (rest.size() < 15 || !Digits(rest, 0, 8) || rest[8] != '-' || !Digits(rest, 9, 6))
        return false;
    return rest.size() == 15 || (rest[15] == '-' && Digits(rest, 16, rest.size() - 16));
}

std::string FreeKeptName(const std::string& name, std::time_t when,
                         const std::function<bool(const std::string&)>& taken) {
    for (int n = 1; n <= 999; ++n) {
        std::string kept = KeptName(name, when, n);
        if (!taken(kept))
            return kept;
    }
    return std::string();
}

} // namespace util
