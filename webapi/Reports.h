#pragma once
// The install and device reports: JSON documents PATCHed without a device token,
// whose replies are not read.
#include "webapi/WebApiRecords.h"

#include <string>

namespace webapi {

std::string install_report_json(const InstallReport& report);
std::string device_report_json(const DeviceReport& report);
void send_install_report(const InstallReport& report);
void send_device_report(const DeviceReport& report);

} // namespace webapi
