#include "Util/PartFile.h"
#include "Util/StringUtil/StringUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <utility>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

namespace util {
namespace {

constexpr const char* kPrefix = ".kxpart-";

// The start time (clock ticks since boot) of a running process, from /proc.
std::optional<std::uint64_t> ProcessStart(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    // The command name (field 2) may hold spaces and parentheses: count from its end.
    const char* at = nullptr;
    for (const char* p = text; *p; ++p)
        if (*p == ')')
            at = p;
    if (!at)
        return std::nullopt;
    unsigned long long start = 0;
    // Fields 3 to 21 skipped, field 22 is the start time.
    if (std::sscanf(at + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &start) != 1)
        return std::nullopt;
    return start;
}

std::uint64_t OwnStart() {
    static std::mutex mutex;
    static pid_t pid = 0;
    static std::uint64_t start = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (pid != ::getpid()) {  // first use, or a forked child
        pid = ::getpid();
        start = ProcessStart(pid).value_or(0);
    }
    return start;
}

// Eight hexadecimal digits from the host name, so a folder shared between machines
// never has one machine judge the other's processes.
const std::string& HostTag() {
    static const std::string tag = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::uint32_t h = 2166136261u;
        for (const char* p = host; *p; ++p)
            h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
        char out[9];
        std::snprintf(out, sizeof out, "%08x", h);
        return std::string(out);
    }();
    return tag;
}

// Eight lowercase hexadecimal digits, as HostTag writes them.
bool IsHostTag(const std::string& text) {
    return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The dash-separated fields of a name, empty ones kept (a name with one is not ours).
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> out;
    return StringUtil::Split(out, text, '-', true);
}

struct PartName {
    pid_t pid = 0;
    std::uint64_t start = 0;
    std::string host;
};

std::optional<PartName> Parse(const std::string& name) {
    // Only the form NewName writes, exactly: a name that merely looks like it (a leading
    // zero, a process id this system never gives, an older form) may be the user's own
    // or a device's file.
    if (name.rfind(kPrefix, 0) != 0)
        return std::nullopt;
    const auto f = Fields(name.substr(std::char_traits<char>::length(kPrefix)));
    if (!(f.size() == 4 && f[0] != "0" && IsWrittenNumber(f[0], HighestProcessId()) &&
          IsWrittenNumber(f[1], std::numeric_limits<unsigned long long>::max()) && IsHostTag(f[2]) &&
          IsWrittenNumber(f[3], std::numeric_limits<unsigned>::max())))
        return std::nullopt;
    PartName part;
    part.pid = static_cast<pid_t>(std::stoul(f[0]));
    part.start = std::stoull(f[1]);
    part.host = f[2];
    return part;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Whether the name says the process that made the part file has gone. Only a hint: a
// process of another pid namespace (a sandbox) may have the name of a gone one here. The
// writer's lock on the file is what tells (RemoveStalePartFiles).
bool Stale(const PartName& part) {
    if (part.host != HostTag())
        return false;
    if (const auto start = ProcessStart(part.pid))
        return *start != part.start;  // another process under a reused id
    return ProcessGone(part.pid);
}

std::string NewName() {
    static std::atomic<unsigned> counter{0};
    char name[96];
    std::snprintf(name, sizeof name, "%s%d-%llu-%s-%u", kPrefix, static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(OwnStart()), HostTag().c_str(), counter++);
    return name;
}

} // namespace

bool IsWrittenNumber(const std::string& text, unsigned long long max) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos ||
        (text.size() > 1 && text[0] == '0'))
        return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return errno != ERANGE && value <= max;
}

unsigned long long HighestProcessId() {
    static const unsigned long long highest = [] {
        unsigned long long pidMax = 4194304;  // the kernel's ceiling, when it cannot be read
        if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
            unsigned long long v = 0;
            if (std::fscanf(f, "%llu", &v) == 1 && v > 1)
                pidMax = v;
            std::fclose(f);
        }
        return pidMax - 1;
    }();
    return highest;
}

namespace {

// A rename that never replaces what is at `to` (EEXIST). File systems without the
// no-replace rename (NFS, 9p, some FUSE ones say EINVAL) get a check right before it.
bool RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (::syscall(SYS_renameat2, fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat st {};
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir` is the file open as `fd`.
bool NameIsFile(int dir, const std::string& name, int fd) {
    struct stat named {}, open {};
    return ::fstat(fd, &open) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(open, named);
}

// Takes the writer's lock on the part file open as `fd`. False when another holds it (a
// sweep about to remove the file). A file system without such locks lets nobody lock,
// so nothing of it is ever swept: the writer goes on without one.
bool LockPartFile(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

} // namespace

bool RenameAt(int dir, const std::string& from, const std::string& to, bool replace) {
    if (replace)
        return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
    return RenameNoReplace(dir, from, dir, to);
}

bool IsPartFileName(const std::string& name) { return Parse(name).has_value(); }

std::size_t RemoveStalePartFiles(int dir) {
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return 0;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return 0;
    }
    ::rewinddir(listing);
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(listing)) {
        const auto part = Parse(e->d_name);
        if (part && Stale(*part))
            stale.push_back(e->d_name);
    }
    ::closedir(listing);
    std::size_t removed = 0;
    for (const std::string& name : stale) {
        // A writer holds its part file locked for as long as it writes, wherever it runs:
        // only a file this sweep can lock itself is a dead writer's. It stays locked
        // until it is gone, so a writer never takes it up meanwhile.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameIsFile(dir, name, fd) && ::unlinkat(dir, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

std::size_t RemoveStalePartFiles(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    const std::size_t removed = RemoveStalePartFiles(dir);
    ::close(dir);
    return removed;
}

mode_t NewFileMode() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(0666 & ~mask);
    }
    return 0600;  // private when the umask cannot be read
}

mode_t PlacedFileMode(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    return NewFileMode();
}

mode_t PlacedFileMode(const std::string& path) { return PlacedFileMode(AT_FDCWD, path); }

PartFile::PartFile(int dir, Sync sync, std::optional<mode_t> mode) : dir_(dir), mode_(mode) { Open(sync); }

PartFile::PartFile(const std::string& folder, Sync sync, std::optional<mode_t> mode)
    : dir_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), ownsDir_(true), mode_(mode) {
    Open(sync);
}

void PartFile::Open(Sync sync) {
    sync_ = sync;
    if (dir_ < 0)
        return;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        name_ = NewName();
        fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST)
            break;
        if (fd_ < 0)
            continue;
        // Locked before anything is written; a sweep that locked the new file first
        // removes it (the name then no longer leads to it), and another name is tried.
        if (LockPartFile(fd_) && NameIsFile(dir_, name_, fd_))
            lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (lock_ < 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            if (error == EMFILE || error == ENFILE)
                break;
        }
    }
    if (fd_ < 0)
        lock_ = -1;
}

PartFile::~PartFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        Discard();
    }
    ReleaseLock();
    if (ownsDir_ && dir_ >= 0)
        ::close(dir_);
}

void PartFile::Discard() {
    const int error = errno;
    if (takenByRename_) {
        // A taken file goes back only to a free name: whatever took its place meanwhile
        // stays. When it cannot go back it is the user's only copy: it stays too, under a
        // name that says so.
        if (!RenameNoReplace(dir_, name_, AT_FDCWD, taken_))
            KeepTakenAside();
    } else if (lock_ >= 0 && NameIsFile(dir_, name_, lock_)) {
        ::unlinkat(dir_, name_.c_str(), 0);  // only the file this part file wrote
    }
    taken_.clear();
    takenByRename_ = false;
    ReleaseLock();
    errno = error;
}

namespace {

// "<name>.not-moved-back", "-<n>" after it from the second on, with `name` cut (at the
// start of a character) so that the whole takes at most `limit` bytes: no sweep takes
// such a name, whatever the name it keeps was.
std::string AsideName(const std::string& name, int n, std::size_t limit) {
    const std::string suffix = std::string(".not-moved-back") + (n == 1 ? "" : "-" + std::to_string(n));
    std::size_t keep = name.size();
    if (suffix.size() + keep > limit) {
        keep = limit > suffix.size() ? limit - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + suffix;
}

} // namespace

void PartFile::KeepTakenAside() {
    const std::string name = FolderAndName(taken_).second;
    const long max = ::fpathconf(dir_, _PC_NAME_MAX);
    std::size_t limit = max > 0 ? static_cast<std::size_t>(max) : 255;
    constexpr std::size_t kShortest = 32;
    int refused = 0;
    for (int n = 1; n < 100;) {
        const std::string aside = AsideName(name, n, limit);
        if (RenameNoReplace(dir_, name_, dir_, aside)) {
            keptAside_ = aside;
            return;
        }
        if (errno == ENAMETOOLONG && limit > kShortest) {
            limit = std::max(kShortest, limit / 2);  // a file system of shorter names
            continue;
        }
        if (errno != EEXIST && ++refused == 3)
            break;
        ++n;  // taken, or refused: the next name
    }
    // Not even that (the folder takes no rename at all): it keeps the part file's name,
    // which no sweep takes while this process lives.
    keptAside_ = name_;
}

void PartFile::ReleaseLock() {
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
}

bool PartFile::Write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PartFile::CopyFrom(const std::string& source, const std::function<bool(uint64_t copied)>& watch) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const bool ok = CopyFromOpen(in, watch);
    const int error = errno;
    ::close(in);
    errno = error;
    return ok;
}

bool PartFile::CopyFromOpen(int in, const std::function<bool(uint64_t copied)>& watch) {
    std::vector<char> buffer(1 << 20);
    uint64_t copied = 0;
    for (;;) {
        if (watch && !watch(copied)) {
            errno = ECANCELED;
            return false;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!Write(buffer.data(), static_cast<std::size_t>(n)))
            return false;
        copied += static_cast<uint64_t>(n);
    }
}

bool PartFile::TakeFile(const std::string& source, const std::function<bool(uint64_t copied)>& watch) {
    if (fd_ < 0 || !taken_.empty()) {
        errno = EBADF;
        return false;
    }
    // Read access is all the later mode change and sync need; a link is not followed and
    // a pipe not waited on.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    auto refuse = [in](int error) {
        ::close(in);
        errno = error;
        return false;
    };
    struct stat opened {};
    if (::fstat(in, &opened) != 0)
        return refuse(errno);
    if (!S_ISREG(opened.st_mode))
        return refuse(EINVAL);
    // Locked before it takes the part file's name, so no sweep takes it for a dead
    // writer's. (A lock someone else holds on the source keeps sweeps away as well.)
    ::flock(in, LOCK_EX | LOCK_NB);
    // Renamed over this part file's own empty name: the file opened is then the part file.
    if (::renameat(AT_FDCWD, source.c_str(), dir_, name_.c_str()) == 0) {
        taken_ = source;
        takenByRename_ = true;
        const int lock = ::fcntl(in, F_DUPFD_CLOEXEC, 0);
        if (lock >= 0) {
            ReleaseLock();
            lock_ = lock;
        }
        if (lock < 0 || !NameIsFile(dir_, name_, in)) {
            // Another file took the source's name after it was opened: it goes back, and
            // this part file is done with.
            const int error = lock < 0 ? errno : EBUSY;
            ::close(fd_);
            fd_ = -1;
            Discard();
            return refuse(error);
        }
        ::close(fd_);
        fd_ = in;
        return true;
    }
    if (errno != EXDEV)
        return refuse(errno);
    if (!CopyFromOpen(in, watch))
        return refuse(errno);
    ::close(in);
    taken_ = source;
    takenFile_ = opened;
    return true;
}

void PartFile::RemoveCopiedSource() {
    // Only the file that was copied, as it was copied: a file put in its place
    // meanwhile, or one changed since, is not this program's to remove.
    struct stat now {};
    if (::fstatat(AT_FDCWD, taken_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, takenFile_) &&
        now.st_size == takenFile_.st_size && now.st_mtim.tv_sec == takenFile_.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == takenFile_.st_mtim.tv_nsec)
        ::unlink(taken_.c_str());
}

bool PartFile::Commit(const std::string& name, bool replace) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    int error = 0;
    struct stat st {};
    if (replace && ::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        error = EEXIST;  // never put a file in place of a folder, a device or a pipe
    if (!error && ::fchmod(fd_, mode_ ? *mode_ : PlacedFileMode(dir_, name)) != 0)
        error = errno;
    if (!error && sync_ == Sync::Durable && ::fsync(fd_) != 0)
        error = errno;
    if (::close(fd_) != 0 && !error)
        error = errno;
    fd_ = -1;
    if (!error && !RenameAt(dir_, name_, name, replace))
        error = errno;
    if (error) {
        Discard();
        errno = error;
        return false;
    }
    // A copied source has served its purpose once the copy holds the name.
    if (!taken_.empty() && !takenByRename_)
        RemoveCopiedSource();
    taken_.clear();
    takenByRename_ = false;
    ReleaseLock();
    // The name is in place; the folder's sync only makes it outlast a power loss.
    if (sync_ == Sync::Durable)
        ::fsync(dir_);
    return true;
}

std::pair<std::string, std::string> FolderAndName(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool PlaceFile(const std::string& path, const void* data, std::size_t size, std::optional<mode_t> mode,
               PartFile::Sync sync) {
    const auto [folder, name] = FolderAndName(path);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    if (sync == PartFile::Sync::Durable)
        RemoveStalePartFiles(dir);
    bool ok = false;
    {
        PartFile part(dir, sync, mode);
        ok = part.IsOpen() && part.Write(data, size) && part.Commit(name);
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    return ok;
}

bool PutFileInPlace(const std::string& source, const std::string& destination, bool replace,
                    const std::function<bool(uint64_t copied)>& watch, std::string* keptAside) {
    const auto [folder, name] = FolderAndName(destination);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    auto fail = [dir](int error) {
        ::close(dir);
        errno = error;
        return false;
    };
    // One rule, whether the file is moved or copied: only a regular file is replaced,
    // and only when the caller says so (the rename itself holds to that, so a file that
    // appears meanwhile is not replaced either).
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(replace ? EISDIR : EEXIST);
        if (!S_ISREG(st.st_mode))
            return fail(EEXIST);
    } else if (errno != ENOENT) {
        return fail(errno);
    }
    bool ok = false;
    {
        PartFile part(dir, replace ? PartFile::Sync::Durable : PartFile::Sync::None);
        ok = part.IsOpen() && part.TakeFile(source, watch) && part.Commit(name, replace);
        if (keptAside && !part.keptAside().empty())
            *keptAside = (folder == "/" ? "" : folder) + "/" + part.keptAside();
    }
    return ok ? (::close(dir), true) : fail(errno);
}

bool SyncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SyncFolderEntry(const std::string& folder) {
    return SyncFolder(FolderAndName(folder).first);
}

bool SyncFileSystem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

} // namespace util
