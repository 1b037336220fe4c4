#pragma once
// Folders removed with everything they hold on a thread of their own, one after another
// in the order given. Remove returns at once, so the GUI thread never waits while a
// folder of many files goes; Join waits until every folder given is gone. Safe from any
// thread.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <deque>
#include <mutex>
#include <string>

namespace manage {

class FolderRemoval {
public:
    FolderRemoval() = default;
    ~FolderRemoval();
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

    // Removes the folder later; an empty path is nothing to remove.
    void Remove(std::string folder);
    void Join();
    bool IsRunning() const { return worker_.IsRunning(); }

private:
    void RemovePending();

    std::mutex mutex_;
    std::deque<std::string> pending_;
    WorkerSlot worker_;  // last: joined before the folders it reads go
};

} // namespace manage
