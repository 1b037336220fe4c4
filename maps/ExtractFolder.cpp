#include "maps/ExtractFolder.h"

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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Makes `name` inside `at` when missing and opens it; -1 for a link, a file, a folder
// that cannot be made, and for any folder that turns out not to be a child of `at`:
// what the system made of the name is checked, not only the name.
int MakeDir(int at, const std::string& name) {
    if (!IsPlainElement(name))
        return -1;
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    const int dir = OpenDir(at, name.c_str());
    if (dir < 0)
        return -1;
    if (!IsChildFolder(at, dir)) {
        ::close(dir);
        return -1;
    }
    return dir;
}

} // namespace

bool IsChildFolder(int parent, int dir) {
    struct stat above {}, self {}, up {};
    return ::fstat(parent, &above) == 0 && ::fstat(dir, &self) == 0 && ::fstatat(dir, "..", &up, 0) == 0 &&
           SameFile(up, above) && !SameFile(self, above);
}

bool IsPlainElement(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool ExtractFolder::Place(util::PartFile& part, const std::string& name) {
    if (!IsPlainElement(name)) {
        errno = EINVAL;
        return false;  // the part file goes with `part`
    }
    return part.Commit(name);
}

ExtractFolder::ExtractFolder(const std::string& path, Sync sync) : path_(path), sync_(sync) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    root_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

ExtractFolder::ExtractFolder(const std::string& parent, const std::string& name, Sync sync)
    : path_(parent + "/" + name), sync_(sync) {
    if (!IsPlainElement(name))
        return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    const int at = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return;
    struct stat st {};
    created_ = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    root_ = MakeDir(at, name);
    created_ = created_ && root_ >= 0;
    // A new storage folder's entry outlasts a power loss as its files do.
    if (created_ && sync_ == Sync::Durable)
        ::fsync(at);
    ::close(at);
}

ExtractFolder::~ExtractFolder() {
    if (cached_ >= 0 && cached_ != root_)
        ::close(cached_);
    if (root_ >= 0)
        ::close(root_);
}

int ExtractFolder::Entered(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) == 0 && swept_.insert({st.st_dev, st.st_ino}).second)
        util::RemoveStalePartFiles(dir);
    return dir;
}

int ExtractFolder::Folder(const std::vector<std::string>& elements, std::size_t count) {
    if (root_ < 0)
        return -1;
    if (count == 0)
        return Entered(root_);
    const std::vector<std::string> wanted(elements.begin(), elements.begin() + count);
    if (cached_ >= 0 && wanted == cachedElements_)
        return cached_;
    if (cached_ >= 0 && cached_ != root_)
        ::close(cached_);
    cached_ = -1;
    cachedElements_.clear();

    int at = root_;
    for (const std::string& element : wanted) {
        const int next = MakeDir(at, element);
        if (at != root_)
            ::close(at);
        if (next < 0)
            return -1;
        at = next;
    }
    cached_ = Entered(at);
    cachedElements_ = wanted;
    return cached_;
}

} // namespace Maps
