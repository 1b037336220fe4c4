#include "maps/ExtractFolder.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Maps {
namespace {

int OpenDir(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string TempName() {
    static std::atomic<unsigned> counter{0};
    return ".kxpart-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

} // namespace

ExtractFolder::ExtractFolder(const std::string& path) : path_(path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    root_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

ExtractFolder::~ExtractFolder() {
    if (cached_ >= 0 && cached_ != root_)
        ::close(cached_);
    if (root_ >= 0)
        ::close(root_);
}

int ExtractFolder::Folder(const std::vector<std::string>& elements, std::size_t count) {
    if (root_ < 0)
        return -1;
    if (count == 0)
        return root_;
    const std::vector<std::string> wanted(elements.begin(), elements.begin() + count);
    if (cached_ >= 0 && wanted == cachedElements_)
        return cached_;
    if (cached_ >= 0 && cached_ != root_)
        ::close(cached_);
    cached_ = -1;
    cachedElements_.clear();

    int at = root_;
    for (const std::string& element : wanted) {
        if (::mkdirat(at, element.c_str(), 0755) != 0 && errno != EEXIST) {
            if (at != root_)
                ::close(at);
            return -1;
        }
        const int next = OpenDir(at, element.c_str());
        if (at != root_)
            ::close(at);
        if (next < 0)
            return -1;  // a link, a file, or gone
        at = next;
    }
    cached_ = at;
    cachedElements_ = wanted;
    return cached_;
}

ExtractFolder::PartFile::PartFile(int dir) : dir_(dir) {
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temp_ = TempName();
        fd_ = ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
}

ExtractFolder::PartFile::~PartFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlinkat(dir_, temp_.c_str(), 0);
    }
}

bool ExtractFolder::PartFile::Write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ExtractFolder::PartFile::Commit(const std::string& name) {
    if (fd_ < 0)
        return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (closed && ::renameat(dir_, temp_.c_str(), dir_, name.c_str()) == 0)
        return true;
    ::unlinkat(dir_, temp_.c_str(), 0);
    return false;
}

} // namespace Maps
