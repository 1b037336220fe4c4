#pragma once
// How the Manage page's workers report. Workers never touch a window: each call is one
// queued event of the page (the window implements this with its events, tests with a
// recorder). Safe from any thread.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/MapEntry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One listing of the device, whole: the GUI takes it from the hand-over after the
// completion event and no worker writes it afterwards.
struct DeviceListing {
    std::vector<MapEntry> entries;
    // Entries left out because their names cannot name a file safely.
    size_t leftOut = 0;
    // Folders whose listing failed (the device refused or was gone).
    size_t failedFolders = 0;
    // Made by the worker with the entries (PrepareDeviceListing), so the GUI thread only
    // walks them: the entries' order by each column, ascending [0] and descending [1],
    // each entry's filter slot (DeviceFilterSlots) and the path index. The page's empty
    // first listing needs none.
    std::vector<uint32_t> orders[3][2];
    std::vector<int8_t> filterSlots;
    std::unordered_map<std::string, size_t> pathIndex;
};

// Its busy calls (BusyReporter) are EVT_MAIN_BEGIN_BUSY, EVT_MAIN_PROGRESS,
// EVT_MAIN_SHOW_CANCEL and EVT_MAIN_END_BUSY to the main window.
class ManageReport : public manage::BusyReporter {
public:
    // EVT_MAIN_PROGRESS to the page, from where it travels up to the main window.
    virtual void pageProgress(const std::string& text, int value) = 0;
    // EVT_MANAGE_DEVICE_FILES_SCANNED to the page: a new listing waits in its hand-over
    // (ListingHandOver).
    virtual void deviceFilesScanned() = 0;
};
