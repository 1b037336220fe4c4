#pragma once
// What may stand in an instance lock file's place, for the tests of the lock: each is
// made at `lock`, with what a link leads to in `outside`, and undone as far as a test
// folder's removal needs.
#include "tests/support/Immutable.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kxtest {

struct LockFileStandIn {
    const char* what;
    // False when this file system or user cannot make it.
    std::function<bool(const std::filesystem::path& lock, const std::filesystem::path& outside)> make;
};

inline std::vector<LockFileStandIn> LockFileStandIns() {
    namespace fs = std::filesystem;
    return {
        {"read-only file of another user",
         [](const fs::path& lock, const fs::path&) {
             std::ofstream(lock) << "1\n";
             return ::chmod(lock.c_str(), 0400) == 0 && (::geteuid() != 0 || ::chown(lock.c_str(), 65534, 65534) == 0);
         }},
        {"immutable file",
         [](const fs::path& lock, const fs::path&) {
             std::ofstream(lock) << "1\n";
             return SetImmutable(lock.string(), true);
         }},
        {"hard link to a user's file",
         [](const fs::path& lock, const fs::path& outside) {
             std::ofstream(outside / "file") << "kept";
             return ::link((outside / "file").c_str(), lock.c_str()) == 0;
         }},
        {"link to a file",
         [](const fs::path& lock, const fs::path& outside) {
             std::ofstream(outside / "file") << "kept";
             fs::create_symlink(outside / "file", lock);
             return true;
         }},
        {"link to a folder",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_directory(outside / "folder");
             fs::create_directory_symlink(outside / "folder", lock);
             return true;
         }},
        {"link that leads nowhere",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_symlink(outside / "nothing", lock);
             return true;
         }},
    };
}

// Whether what the links led to is as it was made: nothing was written through them.
inline bool OutsideUntouched(const std::filesystem::path& outside) {
    namespace fs = std::filesystem;
    return (!fs::exists(outside / "file") || TempDir::read(outside / "file") == "kept") &&
           (!fs::exists(outside / "folder") || fs::is_empty(outside / "folder")) && !fs::exists(outside / "nothing");
}

} // namespace kxtest
