#include "kestrix_manager/manage/FolderRemoval.h"

#include "kestrix_manager/shell/LeftoverFiles.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace manage {

FolderRemoval::~FolderRemoval() { Join(); }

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

void FolderRemoval::Join() { worker_.Join(); }

void FolderRemoval::RemovePending() {
    for (;;) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty() || stop_.load())
                return;
            folder = std::move(pending_.front());
            pending_.pop_front();
        }
        // A folder that cannot go stays; nothing else depends on it.
        RemoveFolderUntil(folder, stop_);
    }
}

} // namespace manage
