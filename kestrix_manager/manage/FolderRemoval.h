#pragma once
// Folders of the program's own temporary files removed with everything they hold, off
// the thread that hands them over. Remove renames the folder aside at once (one rename,
// under the form the start's sweep of leftovers knows), so its name is free and no one
// reads it again, and returns; a thread of its own removes the folders set aside, one
// after another in the order given. Stop ends that work between entries (the page is
// going): what is left stays set aside for the next start's sweep. Join waits until the
// thread is done. Safe from any thread.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <atomic>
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
    void Stop() { stop_.store(true); }
    // How a removal that throws ends (see WorkerSlot); set before the first Remove.
    void SetFailure(WorkerSlot::Failure failed) { worker_.SetFailure(std::move(failed)); }
    void Join();
    bool IsRunning() const { return worker_.IsRunning(); }

private:
    void RemovePending();

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<std::string> pending_;
    WorkerSlot worker_{"folder removal"};  // last: joined before the folders it reads go
};

} // namespace manage
