#include "kestrix_manager/manage/MapDetailsLoader.h"

#include "maps/MapFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace manage {

namespace {

bool StillThere(const std::string& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

void LoadDetails(MapEntry& entry) {
    // A fresh reader per file: a reader that loads again keeps what the next file lacks.
    // The list shows the header alone; the payload's decoding never refuses a map, so
    // leaving it out gives the same answer.
    Maps::MapFile map;
    if (!map.Load(entry.path(), true)) {
        entry.title = kUnableToLoadMapData;
        return;
    }
    const Maps::MapHeader& header = map.Header();
    entry.vendor = header.vendorName;
    entry.title = header.shortDesc;
    entry.description = Maps::FormatMapDescription(header);
    entry.vehicle = header.vehicleName;
    entry.revision = header.revision;
    entry.loadedDigest = entry.digest;
}

} // namespace

bool TrimMapFolder(std::string& folder) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
        return true;
    }
    return false;
}

void LoadMapDetails(MapCatalog& catalog, const MapDetailsRun& run, MapDetailsReport& report,
                    const std::function<void(const std::string&)>& scanStatus) {
    report.beginBusy("Loading map details, this may take a few seconds...", 1);
    report.showCancel(true);
    auto cancelled = [&] { return run.cancelled && run.cancelled(); };
    bool changed = false;
    if (run.reset) {
        catalog.Clear();
        changed = true;
    }
    try {
        ScanMapFolder(catalog, run.folder, MapScanHooks{run.cancelled, scanStatus, run.settleNs});
    } catch (...) {
        catalog.Clear();
        changed = true;
    }
    report.progress("Updating map details...", 0);

    // The entries that stay are moved down over the vanished ones in one pass: erasing
    // each from the middle moved every later entry once per vanished file. Position i
    // of n below is where the walk stands in the list as it shrinks: the entries kept
    // so far, and those kept plus those not yet visited.
    auto& entries = catalog.entries;
    const size_t count = entries.size();
    size_t kept = 0;
    size_t next = 0;
    int lastPercent = -1;
    for (; next < count; ++next) {
        if (cancelled()) {
            changed = true;
            break;
        }
        const size_t n = kept + (count - next);
        const int percent = static_cast<int>(100.0 * static_cast<double>(kept) / static_cast<double>(n));
        if (percent != lastPercent)
            report.progressValue(percent < 100 ? percent : 100);
        MapEntry& entry = entries[next];
        if (!StillThere(entry.path())) {
            changed = true;
            continue;
        }
        if (entry.loadedDigest != entry.digest || entry.revision == -999.0f)
            LoadDetails(entry);
        if (kept != next)
            entries[kept] = std::move(entry);
        ++kept;
        lastPercent = percent;
    }
    // Cancelled: the entries not visited stay as they were.
    if (kept != next)
        std::move(entries.begin() + static_cast<std::ptrdiff_t>(next), entries.end(),
                  entries.begin() + static_cast<std::ptrdiff_t>(kept));
    entries.resize(kept + (count - next));

    if (!entries.empty()) {
        catalog.CollectMapVehicles();
        if (changed)
            catalog.RebuildMapIndex();
    } else {
        if (!cancelled()) {
            report.progress(kNoMapsFound, 100);
            report.showCancel(false);
            report.noMapsPause();
        }
        catalog.RebuildMapIndex();
    }
    report.detailsUpdated();
    report.endBusy();
}

} // namespace manage
