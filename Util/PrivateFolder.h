#pragma once
// A new folder of one run's own below a parent folder (created when missing), that only
// this user can enter: "<parent>/<prefix>-XXXXXX" with a unique ending, mode 0700.
#include <string>

namespace util {

// The new folder's path; "" when the parent is "" or the folder cannot be made.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix);

} // namespace util
