#include "kestrix_manager/manage/DeviceListing.h"

#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/ListingHandOver.h"

#include "Util/filesystem_adapter/filesystem_adapter.h"
#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXDeviceLog.h"
#include "usb/USBManagerBase.h"
#include "usb/records/FileInfo2.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kWorker = "KXMPanel_Manage::Thread_KX_ListFiles";

// An entry the page may show, address on the device and later turn into a local file:
// a plain name, short enough to be sent back, and an entry of the folder listed (a path
// whose folder is another, as "a\\b" makes it, would name some other file).
bool UsableEntry(const std::string& folder, const update::FileInfo2& entry) {
    const std::string name = entry.getName();
    if (!IsSafeDeviceFileName(name))
        return false;
    if (folder.size() + 1 + name.size() > filesystem_adapter::kMaxTextLength)
        return false;
    const std::string parent = entry.Path.parent_path().filename().string();
    return entry.Path.parent_path().empty() || parent == folder || (folder.empty() && parent.empty());
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

} // namespace

DeviceListing ListDeviceFiles(usb::USBManagerBase& device, const std::atomic<bool>* stop) {
    DeviceListing listing;
    std::vector<update::FileInfo2> root;
    if (!device.listDirectory("", root)) {
        listing.failedFolders = 1;
        return listing;
    }
    for (const auto& folderEntry : root) {
        if (Stopped(stop))
            break;
        if (!folderEntry.Directory)
            continue;
        const std::string folder = folderEntry.getName();
        if (!UsableEntry("", folderEntry)) {
            ++listing.leftOut;
            continue;
        }
        std::vector<update::FileInfo2> files;
        if (!device.listDirectory(folder, files)) {
            ++listing.failedFolders;
            continue;
        }
        listing.entries.reserve(listing.entries.size() + files.size());
        for (const auto& file : files) {
            if (!UsableEntry(folder, file)) {
                ++listing.leftOut;
                continue;
            }
            MapEntry entry(file.getName(), folder);
            entry.size = static_cast<int64_t>(file.Size > INT64_MAX ? INT64_MAX : file.Size);
            listing.entries.push_back(std::move(entry));
        }
    }
    return listing;
}

void PrepareDeviceListing(DeviceListing& listing) {
    for (int column : {kDeviceColumnFilename, kDeviceColumnType, kDeviceColumnSize})
        for (bool descending : {false, true})
            listing.orders[column][descending ? 1 : 0] = DeviceEntryOrder(listing.entries, column, descending);
    listing.filterSlots = DeviceFilterSlots(listing.entries);
    listing.pathIndex = BuildDevicePathIndex(listing.entries);
}

void RunDeviceListing(KXConnection& connection, ManageReport& report, manage::ListingHandOver& handOver,
                      const std::atomic<bool>* stop) {
    std::shared_ptr<DeviceListing> listing;
    {
        // Only the listing talks to the device: the orders are made with the lock free.
        std::lock_guard<std::mutex> lock(connection.mutex());
        report.beginBusy(kListingBusyText, 1);
        listing = std::make_shared<DeviceListing>(ListDeviceFiles(*connection.device(), stop));
    }
    PrepareDeviceListing(*listing);
    // Before the busy state ends: the window is given back with the new listing waiting.
    handOver.Hand(listing);
    if (listing->leftOut)
        KXDeviceLog(kWorker, std::to_string(listing->leftOut) + " entries left out: their names cannot name a file");
    if (listing->failedFolders)
        KXDeviceLog(kWorker, std::to_string(listing->failedFolders) + " folder listings failed");
    report.endBusy();
    report.deviceFilesScanned();
}
