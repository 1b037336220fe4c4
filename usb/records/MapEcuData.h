#pragma once
// ECU part of a map: vendor code, vehicle, lock record, checksum, patches and named
// features. Shared by the map file reader and the device records; copies are deep.
#include "Util/DataHash.h"
#include "usb/records/VendorId.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Maps {

struct MapPatch {
    int32_t romOffset = 0;
    int32_t ramOffset = 0;
    int32_t length = 0;
    std::vector<uint8_t> data;
};

struct MapEcuData {
    VendorId vendorID;
    std::string vehicleID;
    int32_t lockMask = -1;
    std::vector<uint8_t> lockData;
    int32_t romSum = 0;
    std::vector<MapPatch> patches;
    util::DataHash<std::string, int> features;
    int32_t saveDateTime = 0;
};

} // namespace Maps
