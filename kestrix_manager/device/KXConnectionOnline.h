#pragma once
// The connection's part in the online services: the part number the reports carry,
// the device report, and the device-token session earned by the connected Kestrix.
#include "data_collection/DeviceReportBuilder.h"
#include "kestrix_manager/device/KXConnection.h"
#include "webapi/WebApiRecords.h"

#include <cstdint>
#include <string>

// "KX3-" for hardware type 2, else "KX-"; the region and "-" unless the region is
// exactly "US"; the platform code, "-", the type number with at least three digits;
// then, only for hardware types other than 2 and tags other than the maker's, "-" and
// the partner's family code or the tag's four characters.
std::string FormatPartNumber(const std::string& region, const std::string& platformCode, unsigned typeNumber,
                             uint32_t deviceTag, int hardwareType);

namespace kxm_data_collection {

// FormatPartNumber of the settings, with the settings type as the hardware type.
std::string SettingsPartNumber(const kx::DeviceSettings& settings);
std::string FormatOriginalSerial(KXConnection& connection);
// Runs the show-current-map task twice and asks the device for its texts.
void BuildDeviceReport(webapi::DeviceReport& report, KXConnection& connection);
webapi::AuthResult EstablishSusSession(KXConnection& connection);

} // namespace kxm_data_collection
