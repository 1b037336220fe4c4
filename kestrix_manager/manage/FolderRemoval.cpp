#include "kestrix_manager/manage/FolderRemoval.h"

#include <filesystem>
#include <system_error>

namespace manage {

FolderRemoval::~FolderRemoval() { Join(); }

void FolderRemoval::Remove(std::string folder) {
    if (folder.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(folder));
    }
    // A run that is just ending runs once more and finds the new folder.
    worker_.Request([this] { RemovePending(); });
}

void FolderRemoval::Join() { worker_.Join(); }

void FolderRemoval::RemovePending() {
    for (;;) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty())
                return;
            folder = std::move(pending_.front());
            pending_.pop_front();
        }
        std::error_code ec;  // a folder that cannot go stays; nothing else depends on it
        std::filesystem::remove_all(folder, ec);
    }
}

} // namespace manage
