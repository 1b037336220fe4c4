#include "platform/ListeningSocket.h"

#include "platform/PrivateRuntimeFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kStagingPrefix = ".listen-";
constexpr std::size_t kStagingHexDigits = 12;
// The socket's name inside its staging folder.
constexpr const char* kStagedName = "s";

int NoSocket(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return -1;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsStagingName(const char* name) {
    const std::size_t prefix = std::strlen(kStagingPrefix);
    if (std::strncmp(name, kStagingPrefix, prefix) != 0 || std::strlen(name) != prefix + kStagingHexDigits)
        return false;
    for (const char* p = name + prefix; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// Whether `name` in the folder open as `dir` is the file open as `fd`.
bool NameIsFile(int dir, const char* name, int fd) {
    struct stat named {}, open {};
    return ::fstat(fd, &open) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Removes the staging folders of listeners that have gone. A listener holds a lock on its
// staging folder from the moment it made it until the folder is gone again, so one this
// sweep can lock is a dead listener's (killed between the bind and the rename, say): its
// socket and the folder go. A live listener's, another user's, or anything else of such
// a name stays.
void RemoveDeadStagings(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    std::vector<std::string> found;
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy)) {
        while (const dirent* e = ::readdir(listing))
            if (IsStagingName(e->d_name))
                found.push_back(e->d_name);
        ::closedir(listing);
    } else if (copy >= 0) {
        ::close(copy);
    }
    for (const std::string& name : found) {
        const int staging = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (staging < 0)
            continue;
        struct stat st {};
        if (::fstat(staging, &st) == 0 && st.st_uid == ::geteuid() && ::flock(staging, LOCK_EX | LOCK_NB) == 0 &&
            NameIsFile(dir, name.c_str(), staging)) {
            struct stat socket {};
            if (::fstatat(staging, kStagedName, &socket, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(socket.st_mode))
                ::unlinkat(staging, kStagedName, 0);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // only once empty
        }
        ::close(staging);
    }
    ::close(dir);
}

// A staging folder of this listener beside `path`: made private, locked for as long as
// the listener has it open, and still the folder of its name once locked (a sweep may have
// taken a folder just made for a dead one's). Its path, or empty when none could be made,
// or when the socket's path in it would be too long for a socket address.
std::string MakeStaging(const std::string& path, int& lock) {
    const std::string folder = FolderOf(path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        unsigned char bytes[kStagingHexDigits / 2] = {};
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            return {};
        std::string name = kStagingPrefix;
        for (unsigned char b : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            name += hex;
        }
        const std::string staging = folder + "/" + name;
        if (staging.size() + 1 + std::strlen(kStagedName) > kMaxSocketPathLength)
            return {};
        if (::mkdir(staging.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        lock = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && NameIsFile(AT_FDCWD, staging.c_str(), lock))
            return staging;
        if (lock >= 0)
            ::close(lock);
        lock = -1;
    }
    return {};
}

} // namespace

int ListenAtSocketPath(const std::string& path, int type, int backlog, std::string* error) {
    if (path.empty() || path.size() > kMaxSocketPathLength)
        return NoSocket(error, "socket path empty or longer than " + std::to_string(kMaxSocketPathLength) +
                               " bytes: " + path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return NoSocket(error, path + ": exists and is not a socket of ours");
        ::unlink(path.c_str());
    }
    RemoveDeadStagings(FolderOf(path));
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return NoSocket(error, std::string("socket: ") + std::strerror(errno));
    // The socket's own mode is what bind gives its file (less the umask) on Linux: set
    // here, the process's umask stays as every other thread relies on it.
    ::fchmod(fd, 0600);
    int lock = -1;
    const std::string staging = MakeStaging(path, lock);
    // Without a staging folder (the path leaves no room for one) the socket is bound at
    // its path at once.
    const std::string bindAt = staging.empty() ? path : staging + "/" + kStagedName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, bindAt.c_str(), bindAt.size() + 1);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Where the socket's own mode is not honoured, the file is made private before any
    // other process may reach it (the staging folder is this user's only).
    // Both go through the staging folder held open (and locked), never its path again.
    const bool ok = bound == 0 && (staging.empty() || ::fchmodat(lock, kStagedName, 0600, 0) == 0) &&
                    ::listen(fd, backlog) == 0 &&
                    (staging.empty() || ::renameat(lock, kStagedName, AT_FDCWD, path.c_str()) == 0);
    const std::string why = ok ? std::string() : std::strerror(errno);
    if (!ok && bound == 0)
        ::unlink(bindAt.c_str());
    if (!staging.empty()) {
        ::rmdir(staging.c_str());
        ::close(lock);
    }
    if (!ok) {
        ::close(fd);
        return NoSocket(error, path + ": " + why);
    }
    return fd;
}

} // namespace platform
