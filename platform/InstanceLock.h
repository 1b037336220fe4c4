#pragma once
// The lock that makes one user run one instance: a kernel lock (flock) on a lock file,
// held by the open file for the life of the process. A process that ends in any way,
// killed included, lets it go at once, so a stale lock never keeps a start away and a
// process that later has the dead one's id is never taken for it.
#include <string>

namespace platform {

class InstanceLock {
public:
    enum class State {
        Held,         // this process holds the lock
        HeldByOther,  // a live process holds it
        Failed,       // the lock file could not be opened or locked; see error()
    };

    // Tries to take the lock on the file at `path` (created with mode 0600; a link or
    // anything but a regular file of this user there is refused).
    explicit InstanceLock(std::string path);
    ~InstanceLock();  // lets the lock go and removes the file
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries again when not held (the holder may have ended meanwhile).
    State TryAgain();
    State state() const { return state_; }
    const std::string& error() const { return error_; }

private:
    State Take();

    std::string path_;
    int fd_ = -1;
    State state_ = State::Failed;
    std::string error_;
};

} // namespace platform
