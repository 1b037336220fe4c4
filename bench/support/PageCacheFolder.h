#pragma once
// A private folder for benches that write large files, removed with its contents at
// the end whatever happens in between. It lies in memory (/dev/shm) when the machine
// has one: files written there cost the same page-cache work as on disk, but never
// wait on the disk's write-back, which other programs on a shared machine drive and
// which made the same write take 44 ms or 1.8 s.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kxbench {

class PageCacheFolder {
public:
    PageCacheFolder() {
        for (const std::filesystem::path& base : {std::filesystem::path("/dev/shm"), tempBase()}) {
            std::string tmpl = (base / "kxbench-XXXXXX").string();
            if (::mkdtemp(tmpl.data())) {
                path_ = tmpl;
                return;
            }
        }
        std::abort();
    }
    ~PageCacheFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PageCacheFolder(const PageCacheFolder&) = delete;
    PageCacheFolder& operator=(const PageCacheFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    static std::filesystem::path tempBase() {
        std::error_code ec;
        auto p = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : p;
    }
    std::filesystem::path path_;
};

} // namespace kxbench
