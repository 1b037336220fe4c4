#pragma once
// Header part of a map: what the map file's header and the device's map metadata
// both carry. Shared by the map file reader and the device records.
#include "usb/records/FirmwareVersion.h"

#include <string>

namespace Maps {

struct MapHeader {
    std::string shortDesc;
    std::string longDesc;
    std::string vehicleName;
    std::string vendorName;
    float revision = -1.0f;
    FirmwareVersion swVersion;
};

} // namespace Maps
