#pragma once
// Folders of the program's own temporary files removed with everything they hold, off
// the thread that hands them over. Remove renames the folder aside at once (one rename,
// under the form the start's sweep of leftovers knows), so its name is free and no one
// reads it again, and returns; a thread of its own removes the folders set aside, one
// after another in the order given. Finish, at the owner's end, lets that work end
// within a bound and stops it between entries past it: what is left stays set aside,
// under the form only the program writes, for the next start's sweep. Safe from any
// thread.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace manage {

class FolderRemoval {
public:
    FolderRemoval() = default;
    ~FolderRemoval();
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

    // Sets the folder aside and removes it later; an empty path, or a folder that is not
    // there, is nothing to remove.
    void Remove(const std::string& folder);
    // How a removal that throws ends (see WorkerSlot); set before the first Remove.
    void SetFailure(WorkerSlot::Failure failed) { worker_.SetFailure(std::move(failed)); }
    // Waits until everything handed over is removed, or `bound` has passed: then the
    // removal stops between entries and is waited for. Later folders are set aside only.
    void Finish(std::chrono::milliseconds bound);
    // Waits until the removal thread is done, however long it takes.
    void Join() { worker_.Join(); }
    bool IsRunning() const { return worker_.IsRunning(); }

private:
    void RemovePending();

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool removing_ = false;
    std::deque<std::string> pending_;
    WorkerSlot worker_{"folder removal"};  // last: joined before the folders it reads go
};

} // namespace manage
