#include "kestrix_manager/manage/FolderRemoval.h"

#include "kestrix_manager/shell/LeftoverFiles.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace manage {

FolderRemoval::~FolderRemoval() { Finish(std::chrono::milliseconds(0)); }

void FolderRemoval::Remove(const std::string& folder) {
    if (folder.empty())
        return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return;
    // A folder that cannot be renamed is removed where it lies.
    fs::path aside = folder;
    SetAsideForRemoval(folder, &aside);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(aside.string());
    }
    // A run that is just ending runs once more and finds the new folder.
    worker_.RequestOnce([this] { RemovePending(); });
}

void FolderRemoval::Finish(std::chrono::milliseconds bound) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, bound, [&] { return (pending_.empty() && !removing_) || stop_.load(); });
    }
    stop_.store(true);
    worker_.Join();
}

void FolderRemoval::RemovePending() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pending_.empty() && !stop_.load()) {
        const std::string folder = std::move(pending_.front());
        pending_.pop_front();
        removing_ = true;
        lock.unlock();
        // A folder that cannot go stays; nothing else depends on it.
        RemoveFolderUntil(folder, stop_);
        lock.lock();
        removing_ = false;
    }
    done_.notify_all();
}

} // namespace manage
