#pragma once
// Fills the device report from what the connection read from the device.
#include "usb/records/DeviceSettings.h"
#include "webapi/WebApiRecords.h"

#include <string>

namespace kxm_data_collection {

// The connection's values the report is made of, taken as they are.
struct DeviceReportSource {
    kx::DeviceSettings settings;
    std::string deviceIdString;   // the device identification text
    std::string partNumber;
    std::string vehicleName;
    std::string transmissionName;
    std::string ecuInstallState;
    std::string transInstallState;
    std::string firmwareVersionText;  // "v1.4.0.0"
    std::string ecuMapName;           // maker's map flashed to the ECU, else empty
    std::string transMapName;
    std::string infoString1;          // vehicle make stated by the device
    std::string infoString2;          // maker text stated by the device
    std::string boardRevision;
};

void BuildDeviceReport(webapi::DeviceReport& report, const DeviceReportSource& source);

} // namespace kxm_data_collection
