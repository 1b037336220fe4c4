#pragma once
// Small map files and packs of many of them, as the tests that send, unpack or cancel
// at a user's scale make them (a tuning shop's library is thousands of maps).
#include "sim/MapFileWriter.h"
#include "sim/MapPackWriter.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kxtest {

// A small map file for the vehicle `vehicle`; maps of other seeds differ in their bytes.
inline std::string SmallMap(const std::string& vehicle, int seed = 1) {
    Maps::MapHeader header;
    Maps::MapEcuData ecu;
    ecu.vehicleID = vehicle;
    const sim::Bytes bytes =
        sim::EncipherMap(sim::MapXml(header, ecu, sim::Bytes(64 + seed, static_cast<uint8_t>(seed))));
    return std::string(bytes.begin(), bytes.end());
}

// A pack of `count` entries m/0.ptm, m/1.ptm, ..., the i-th holding mapAt(i).
inline std::string PackOfMaps(int count, const std::function<std::string(int)>& mapAt) {
    sim::MapPackWriter pack;
    for (int i = 0; i < count; ++i)
        pack.File("m/" + std::to_string(i) + ".ptm", mapAt(i));
    return pack.Finish();
}

// A pack of `count` copies of one map.
inline std::string PackOfMaps(int count, const std::string& map) {
    return PackOfMaps(count, [&map](int) -> const std::string& { return map; });
}

} // namespace kxtest
