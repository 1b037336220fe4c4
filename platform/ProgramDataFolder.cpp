/*
 * Finds the data folder. An override path, guarded by a mutex, wins. Otherwise the executable's
 * folder is read from /proc/self/exe, and its sibling share/kxmanager folder is preferred when
 * that exists. The mutex and the override string are function-local statics, built on first use.
 */
#include "platform/ProgramDataFolder.h"

#include <mutex>
#include <system_error>
#include <filesystem>

namespace platform {

namespace {

std::mutex& OverrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& OverridePath() {
    static std::string path;
    return path;
}

} // namespace

std::string ExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return std::string();
    return exe.parent_path().string();
}

std::string ProgramDataFolder() {
    {
        std::lock_guard<std::mutex> lock(OverrideMutex());
        if (!OverridePath().empty())
            return OverridePath();
    }
    const std::string exeFolder = ExecutableFolder();
    if (exeFolder.empty())
        return std::string();
    std::error_code ec;
    // For an executable in /usr/bin this gives /usr/share/kxmanager.
    std::filesystem::path installed =
        (std::filesystem::path(exeFolder).parent_path() / "share" / "kxmanager").lexically_normal();
    if (std::filesystem::is_directory(installed, ec))
        return installed.string();
    return exeFolder;
}

void OverrideProgramDataFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    OverridePath() = path;
}

} // namespace platform
