#pragma once
// The map-details worker's run: keeps a catalog in step with the map folder. It starts
// from an empty catalog when asked, has the folder scanned, drops the entries of files
// that vanished, reads the maps that are new or changed since their details were last
// read, and rebuilds the vehicle names and the path table. Reports only through
// MapDetailsReport (queued events in the program).
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/MapCatalog.h"
#include "kestrix_manager/manage/MapFolderScan.h"

#include <functional>
#include <string>

namespace manage {

// The progress window (BusyReporter) with its Cancel button and gauge value, and the
// hand-over of the finished catalog.
class MapDetailsReport : public BusyReporter {
public:
    virtual void progressValue(int percent) = 0;
    // The pause that lets the user read "No maps found".
    virtual void noMapsPause() = 0;
    // The run is done: the catalog may be handed to the GUI (EVT_MANAGE_MAP_DETAILS_UPDATED).
    virtual void detailsUpdated() = 0;
};

inline constexpr const char* kUnableToLoadMapData = "Unable to load Map Data";
inline constexpr const char* kNoMapsFound = "No maps found, please check your map search location.";

struct MapDetailsRun {
    std::string folder;  // the map folder, without a trailing separator
    bool reset = false;  // start from an empty catalog
    std::function<bool()> cancelled;
    std::int64_t settleNs = kStampSettleNs;  // see MapScanHooks
};

// Brings the catalog up to date; ends with detailsUpdated and endBusy.
void LoadMapDetails(MapCatalog& catalog, const MapDetailsRun& run, MapDetailsReport& report,
                    const std::function<void(const std::string&)>& scanStatus);

// The map folder setting without one trailing separator; true when one was removed.
bool TrimMapFolder(std::string& folder);

} // namespace manage
