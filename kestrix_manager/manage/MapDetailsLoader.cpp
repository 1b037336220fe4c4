#include "kestrix_manager/manage/MapDetailsLoader.h"

#include "maps/MapFile.h"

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
    Maps::MapFile map;
    if (!map.Load(entry.path(), false)) {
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
        ScanMapFolder(catalog, run.folder, MapScanHooks{run.cancelled, scanStatus});
    } catch (...) {
        catalog.Clear();
        changed = true;
    }
    report.progress("Updating map details...", 0);

    auto& entries = catalog.entries;
    int lastPercent = -1;
    for (size_t i = 0; i < entries.size();) {
        if (cancelled()) {
            changed = true;
            break;
        }
        const int percent = static_cast<int>(100.0 * static_cast<double>(i) / static_cast<double>(entries.size()));
        if (percent != lastPercent)
            report.progressValue(percent < 100 ? percent : 100);
        MapEntry& entry = entries[i];
        if (!StillThere(entry.path())) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
            continue;
        }
        if (entry.loadedDigest != entry.digest || entry.revision == -999.0f)
            LoadDetails(entry);
        lastPercent = percent;
        ++i;
    }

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
