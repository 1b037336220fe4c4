#pragma once
// A part file whose writer has gone, as a killed run leaves one: made in `folder` by a
// child process that ends without removing it.
#include "Util/PartFile.h"

#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kxtest {

// Its name, or empty when none could be made.
inline std::string GonePartFile(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::set<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        before.insert(e.path().filename().string());
    const pid_t child = ::fork();
    if (child == 0) {
        util::PartFile part(folder.string(), util::PartFile::Sync::None);
        ::_exit(part.IsOpen() && part.Write("left by a killed run", 20) ? 0 : 1);  // no destructor: it stays
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (!before.count(e.path().filename().string()))
            return e.path().filename().string();
    return std::string();
}

} // namespace kxtest
