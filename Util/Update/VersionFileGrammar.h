#pragma once
// The two whole-line patterns of the version file, matched by hand (equal to the
// regular expressions below, but linear and without recursion on long lines):
//   version: ^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)
//            (?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)
//                 (?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?
//            (?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$
//   release date: \d{2}-\d{2}-\d{4}
#include <string>

namespace Util {
namespace Update {
namespace detail {

bool MatchesVersionPattern(const std::string& line);
bool MatchesReleaseDatePattern(const std::string& line);

} // namespace detail
} // namespace Update
} // namespace Util
