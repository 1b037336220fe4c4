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
        Failed,       // the lock could be neither taken nor tested; see error()
    };

    // Tries to take the lock on the file at `path`, created with mode 0600 when missing.
    // The file is written (the holder's id) only when it is the program's own: a regular
    // file of this user with one link. A symbolic link there is never followed, and a
    // hard link or another user's file is never written: each is removed and a file made
    // instead. The lock needs no write access: a file that can be neither written nor
    // removed (immutable) is locked as it is. Anything else there (a folder, a pipe, a
    // socket) fails.
    explicit InstanceLock(std::string path);
    ~InstanceLock();  // lets the lock go and removes the file
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries again when not held (the holder may have ended meanwhile).
    State TryAgain();
    State state() const { return state_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    State Take();
    // Opens what the name leads to now, for the lock; -1 with error_ set when it cannot.
    int OpenLockFile();

    std::string path_;
    int fd_ = -1;
    State state_ = State::Failed;
    bool replacedOnce_ = false;  // a file not the program's own was removed once
    std::string error_;
};

} // namespace platform
