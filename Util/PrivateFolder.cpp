/*
 * Creates the parent when missing, then a uniquely named folder in it through mkdtemp, and returns
 * that folder's path.
 */
#include "Util/PrivateFolder.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace util {

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix) {
    if (parent.empty())
        return std::string();
    std::error_code ec;
    // Its error is not checked: mkdtemp below fails when the parent is missing.
    std::filesystem::create_directories(parent, ec);
    std::string pattern = (std::filesystem::path(parent) / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::string();
    // Exactly 0700 whatever the umask leaves.
    ::chmod(pattern.c_str(), 0700);
    return pattern;
}

} // namespace util
