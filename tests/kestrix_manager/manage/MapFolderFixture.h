#pragma once
// A generated map folder for the map list's tests: maps written with the simulator's map
// writer, packs, broken maps, and a recorder of the map-details worker's reports.
#include "kestrix_manager/manage/MapDetailsLoader.h"
#include "sim/MapFileWriter.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "sim/MapPackWriter.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

// A map whose header carries these texts.
inline std::string MapBytes(const std::string& title, const std::string& vehicle, const std::string& vendor,
                            float revision, const std::string& longDesc = "long") {
    Maps::MapHeader h;
    h.shortDesc = title;
    h.vehicleName = vehicle;
    h.vendorName = vendor;
    h.revision = revision;
    h.longDesc = longDesc;
    Maps::MapEcuData e;
    const sim::Bytes bytes = sim::EncipherMap(sim::MapXml(h, e, {1, 2, 3}));
    return std::string(bytes.begin(), bytes.end());
}

inline std::string PackBytes(const std::vector<std::string>& names) {
    sim::MapPackWriter pack;
    for (const auto& n : names)
        pack.File(n, MapBytes(n, "Pack car", "V", 1.0f));
    return pack.Finish();
}

// The busy recorder's lines, and the map-details worker's own.
class RecordingMapReport : public manage::MapDetailsReport, public RecordingBusy {
public:
    void beginBusy(const std::string& text, int gauge) override { RecordingBusy::beginBusy(text, gauge); }
    void progress(const std::string& text, int value) override { RecordingBusy::progress(text, value); }
    void endBusy() override { RecordingBusy::endBusy(); }
    void showCancel(bool show) override { RecordingBusy::showCancel(show); }
    void progressValue(int percent) override { add("value " + std::to_string(percent)); }
    void noMapsPause() override { add("pause"); }
    void detailsUpdated() override { add("updated"); }
};

} // namespace kxtest
