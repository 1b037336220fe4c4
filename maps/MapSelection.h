#pragma once
// Which files of a send are maps that fit the vehicle the device is installed on.
// Each file is read with its own Maps::MapFile, so a map without a vehicle is never
// judged by the vehicle of the map read before it.
#include "maps/MapPackExtract.h"
#include "usb/records/DeviceSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Maps {

struct KxMapVerificationResult {
    std::int32_t excludedCount = 0;  // maps read but left out because they do not fit
    bool vehicleMismatch = false;    // at least one map did not fit
    std::vector<std::string> keptMaps;  // paths of the kept maps, in input order
    bool stopped = false;               // the progress call said stop: the rest was not read
};

// Told before each file is read, with the files read so far and their number in all;
// false stops the selection there.
using SelectionProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Every path of filesToSend that reads as a map and, where the device's family must
// match (NeedsVehicleMatch), fits its vehicle or transmission. Files that do not read
// are neither kept nor counted.
KxMapVerificationResult SelectMapsForDevice(const MapPackExtractResult& files,
                                            const std::string& deviceModel,
                                            const kx::DeviceSettings& settings,
                                            const SelectionProgress& progress = {});

// False for device models of the exempt families of the product data: the first
// always, the second only when no map pack was unpacked for this send.
bool NeedsVehicleMatch(const std::string& deviceModel, bool packUnpacked);

// Every "_CF" removed, then every "_SD" in the result.
std::string NormalizeVehicleId(const std::string& id);

} // namespace Maps
