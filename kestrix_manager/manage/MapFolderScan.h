#pragma once
// The scan of the map folder: every map (.ptm) and map pack (.ptp) in the folder and
// below gets its entry in the catalog, with its digest, size and time taken anew. Links
// to folders are not followed, so a link loop ends. Runs on the map-details worker.
#include "kestrix_manager/manage/MapCatalog.h"

#include <cstdint>
#include <functional>
#include <string>

namespace manage {

struct MapScanHooks {
    // Polled before every directory entry.
    std::function<bool()> cancelled;
    // "Scanning for changes: " + folder, on every tenth folder visit of the run.
    std::function<void(const std::string&)> status;
};

// The number of maps and packs found in the folder and below, 0 when cancelled at this
// level. A folder that is missing or cannot be listed gives none.
int ScanMapFolder(MapCatalog& catalog, const std::string& folder, const MapScanHooks& hooks);

// The time as local time, "%x %I:%M %p".
std::string MapDateText(std::int64_t seconds);

} // namespace manage
