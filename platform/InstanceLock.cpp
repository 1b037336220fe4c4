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
    if (fd_ >= 0)
        ::close(fd_);
}

InstanceLock::State InstanceLock::TryAgain() {
    if (state_ != State::Held)
        state_ = Take();
    return state_;
}

InstanceLock::State InstanceLock::Take() {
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
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        // The holder's id, for a person who looks; nothing reads it.
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
            // Informative only: the lock is what counts.
        }
        return State::Held;
    }
    if (errno == EWOULDBLOCK)
        return State::HeldByOther;
    error_ = path_ + ": " + std::strerror(errno);
    return State::Failed;
}

} // namespace platform
