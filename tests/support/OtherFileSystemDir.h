#pragma once
// A private folder on another file system than the temporary folder (the shared-memory
// one), for what the program does differently across file systems (a copy instead of a
// move). Removed with its contents; empty path when there is no such file system.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace kxtest {

class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::filesystem::path& besides) {
        std::string pattern = "/dev/shm/kxtest-XXXXXX";
        struct stat a {}, b {};
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        path_ = pattern;
        if (::stat(besides.c_str(), &a) != 0 || ::stat(path_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            path_.clear();
        }
    }
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kxtest
