/*
 * Copies the connection's values into a freshly reset web API device report and adjusts a few of
 * them on the way. The serial is masked according to the board type, and a vehicle or transmission
 * name of "?" becomes empty. The firmware version loses its first character, and each maker text
 * falls back to the platform's make when the device states none.
 */
#include "data_collection/DeviceReportBuilder.h"

#include "data_collection/DeviceTexts.h"

namespace kxm_data_collection {

void BuildDeviceReport(webapi::DeviceReport& report, const DeviceReportSource& src) {
    // Reset first so that no field from an earlier use of the same report survives.
    report = webapi::DeviceReport();
    const kx::DeviceSettings& s = src.settings;
    report.original_serial = FormatOriginalSerial(s);
    report.serial_sticker = src.deviceIdString;
    // Board type 2 keeps the low 17 bits and any other type keeps the low 24, so a serial of
    // 0x12345678 becomes 0x5678 or 0x345678.
    report.user_serial_number = static_cast<int32_t>(s.serial & (s.boardType == 2 ? 0x1FFFFu : 0xFFFFFFu));
    report.part_number = src.partNumber;
    report.vehicle = KnownTextOrEmpty(src.vehicleName);
    report.transmission = KnownTextOrEmpty(src.transmissionName);
    report.ecu_install_state = src.ecuInstallState;
    report.trans_install_state = src.transInstallState;
    // Without its type letter; an empty version text stays empty.
    report.active_fw_version = src.firmwareVersionText.empty() ? std::string() : src.firmwareVersionText.substr(1);
    report.ots_ecu_map_name = src.ecuMapName;
    report.ots_trans_map_name = src.transMapName;
    // An ECU or transmission map counts as in use exactly when its name is non-empty.
    report.using_ecu_ots = !src.ecuMapName.empty();
    report.using_trans_ots = !src.transMapName.empty();
    report.vehicle_manufacturer = VehicleManufacturerText(src.infoString1, s.platform);
    report.kx_manufacturer = DeviceManufacturerText(src.infoString2, s.platform);
    report.board_revision = src.boardRevision;
}

} // namespace kxm_data_collection
