/*
 * Builds sample maps from SampleMap's field values, replacing the descriptive texts and the
 * vehicle ID with the given vehicle's. Each map gets a generated payload, and its XML is
 * enciphered as a map file. SampleMapFiles numbers the maps from 1. The first count maps are
 * returned as separate files, and the next two are packed into one tar archive with MapPackWriter,
 * returned last.
 */
#include "sim/SampleMaps.h"

#include "sim/MapFileWriter.h"
#include "sim/MapPackWriter.h"

namespace sim {

namespace {

std::vector<std::uint8_t> SampleMapBytes(int n, const std::string& vehicleId, const std::string& vehicleName) {
    Maps::MapHeader header;
    Maps::MapEcuData ecu;
    SampleMap(n, header, ecu);
    const std::string number = std::to_string(n);
    // Overwrites the seeded texts; every other field keeps the value SampleMap gave it.
    header.shortDesc = "Sample stage " + number;
    header.longDesc = "A sample map for trying Kestrix Manager: stage " + number + " for " + vehicleName + ".";
    header.vehicleName = vehicleName;
    header.vendorName = "Sample Tuning";
    ecu.vehicleID = vehicleId;
    // The payload grows by 512 bytes per map, so n=1 gives 4608 bytes. Byte i is (i*131 + n) mod
    // 256.
    std::vector<std::uint8_t> payload(4096 + 512 * n);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 131 + n);
    return EncipherMap(MapXml(header, ecu, payload));
}

} // namespace

std::vector<SampleFile> SampleMapFiles(int count, const std::string& vehicleId, const std::string& vehicleName) {
    std::vector<SampleFile> files;
    for (int n = 1; n <= count; ++n)
        files.push_back({"Sample_stage_" + std::to_string(n) + ".ptm", SampleMapBytes(n, vehicleId, vehicleName)});
    MapPackWriter pack;
    // The packed maps are numbered count+1 and count+2, so they differ from the separate files.
    // With count 0, the pack holds maps 1 and 2.
    for (int n = count + 1; n <= count + 2; ++n) {
        const auto bytes = SampleMapBytes(n, vehicleId, vehicleName);
        pack.File("Sample_pack_stage_" + std::to_string(n) + ".ptm", std::string(bytes.begin(), bytes.end()));
    }
    const std::string tar = pack.Finish();
    files.push_back({"Sample_pack.ptp", std::vector<std::uint8_t>(tar.begin(), tar.end())});
    return files;
}

} // namespace sim
