#pragma once
// The scan of the map folder: every map (.ptm) and map pack (.ptp) in the folder and
// below gets its entry in the catalog, with its digest, size and time taken anew. The
// digest of a file whose stamp (device, inode, size, modification and change times in
// nanoseconds) is the one of the last scan is kept, not read again: any write, rename
// or replacement gives a new change time or inode. Links to folders are not followed,
// so a link loop ends. A folder's maps are met before its sub-folders, and one folder
// is open at a time: the memory of a scan grows with the depth of the tree by a few
// bytes a level. Runs on the map-details worker.
#include "kestrix_manager/manage/MapCatalog.h"

#include <cstdint>
#include <functional>
#include <string>

namespace manage {

// A file's digest is kept from one scan to the next only when the file had not changed
// for this long before the scan looked at it: a change made within the file system's
// time grain after the look could leave the stamp as it was. Two seconds cover the
// coarsest grain of common file systems (FAT's).
inline constexpr std::int64_t kStampSettleNs = 2'000'000'000;

struct MapScanHooks {
    // Polled before every directory entry.
    std::function<bool()> cancelled;
    // "Scanning for changes: " + folder, on every tenth folder visit of the run.
    std::function<void(const std::string&)> status;
    std::int64_t settleNs = kStampSettleNs;
};

// The number of maps and packs found in the folder and below, 0 when cancelled at this
// level. A folder that is missing or cannot be listed gives none.
int ScanMapFolder(MapCatalog& catalog, const std::string& folder, const MapScanHooks& hooks);

// The time as local time, "%x %I:%M %p".
std::string MapDateText(std::int64_t seconds);

} // namespace manage
