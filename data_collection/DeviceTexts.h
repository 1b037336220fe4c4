#pragma once
// The device's settings turned into the texts the reports carry: the original serial,
// the vehicle make and the device maker text.
#include "usb/records/DeviceSettings.h"

#include <cstdint>
#include <string>

// Make of the vehicle for a three-letter platform code; "Undetermined" for a code the
// maker's table does not hold (the table is product data this source does not carry,
// so every code is undetermined until it is supplied).
std::string VehicleMakeFromPlatform(const std::string& platformCode);
// The make, followed for some codes by " (" edition ")".
std::string ManufacturerFromPlatform(const std::string& platformCode);

namespace kxm_data_collection {

// The original serial in lowercase hexadecimal, at least 8 digits ("000012ab").
std::string FormatOriginalSerial(const kx::DeviceSettings& settings);
// Empty for exactly "?", else the text.
std::string KnownTextOrEmpty(const std::string& text);
std::string VehicleManufacturerText(const std::string& deviceText, const std::string& platformCode);
std::string DeviceManufacturerText(const std::string& deviceText, const std::string& platformCode);

} // namespace kxm_data_collection
