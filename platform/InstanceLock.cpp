#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) { state_ = Take(); }

InstanceLock::~InstanceLock() {
    if (fd_ < 0)
        return;
    // Removed while still held: a start that opened it meanwhile finds, once it has the
    // lock, that the name no longer leads to its file, and takes the lock again. Only the
    // program's own file goes (see Take).
    struct stat st {}, named {};
    if (state_ == State::Held && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid() && ::lstat(path_.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
}

InstanceLock::State InstanceLock::TryAgain() {
    if (state_ != State::Held)
        state_ = Take();
    return state_;
}

int InstanceLock::OpenLockFile() {
    // Never truncated on open: what stands at the name may be a user's file (a hard
    // link), which is only written once it is known to be this program's own.
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
        // flock needs only an open file: one this user may not write is opened for reading.
        const int writeError = errno;
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
            fd = ::open(path_.c_str(), O_RDONLY | kFlags);
            if (fd < 0 && errno == ENOENT)
                errno = writeError;  // not there, and cannot be made
        }
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                return fd;
            ::close(fd);
            error_ = path_ + (S_ISDIR(st.st_mode) ? ": a folder, not a file" : ": not a file");
            return -1;
        }
        if (errno == EISDIR) {
            error_ = path_ + ": a folder, not a file";
            return -1;
        }
        struct stat link {};
        if (errno != ELOOP || ::lstat(path_.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            error_ = path_ + ": " + std::strerror(errno);
            return -1;
        }
        // A link in the lock's place is removed, never followed; what it leads to stays.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            error_ = path_ + ": a symbolic link that cannot be removed: " + std::strerror(errno);
            return -1;
        }
    }
    error_ = path_ + ": keeps being replaced";
    return -1;
}

InstanceLock::State InstanceLock::Take() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (fd_ < 0 && (fd_ = OpenLockFile()) < 0)
            return State::Failed;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return State::HeldByOther;
            error_ = path_ + ": " + std::strerror(errno);
            return State::Failed;
        }
        // The lock counts only on the file the name leads to now: an ending holder
        // removes its file, and a later start makes a new one.
        struct stat mine {}, named {};
        if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            // Only the program's own file is written: a regular file of this user with no
            // other name. Anything else (a hard link to a user's file, another user's
            // file) is replaced by a new file, as a link is; one that cannot be removed is
            // locked as it is and left unwritten.
            const bool own = S_ISREG(mine.st_mode) && mine.st_nlink == 1 && mine.st_uid == ::geteuid();
            if (!own && !replacedOnce_ && ::unlink(path_.c_str()) == 0) {
                replacedOnce_ = true;
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            // The holder's id, for a person who looks; nothing reads it, and a file opened
            // for reading only goes without.
            const int mode = ::fcntl(fd_, F_GETFL);
            if (own && mode >= 0 && (mode & O_ACCMODE) == O_RDWR) {
                const std::string pid = std::to_string(::getpid()) + "\n";
                if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
                    // Informative only: the lock is what counts.
                }
            }
            return State::Held;
        }
        ::close(fd_);
        fd_ = -1;
    }
    error_ = path_ + ": keeps being replaced";
    return State::Failed;
}

} // namespace platform
