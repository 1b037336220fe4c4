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
    // lock, that the name no longer leads to its file, and takes the lock again.
    if (state_ == State::Held)
        ::unlink(path_.c_str());
    ::close(fd_);
}

InstanceLock::State InstanceLock::TryAgain() {
    if (state_ != State::Held)
        state_ = Take();
    return state_;
}

InstanceLock::State InstanceLock::Take() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
            struct stat st {};
            if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
                error_ = path_ + ": " + (fd_ < 0 ? std::strerror(errno) : "not a file of this user");
                if (fd_ >= 0)
                    ::close(fd_);
                fd_ = -1;
                return State::Failed;
            }
        }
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
            // The holder's id, for a person who looks; nothing reads it.
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
                // Informative only: the lock is what counts.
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
