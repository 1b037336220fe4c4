/*
 * Builds the online-service data for the connected device: its part number in the service's
 * format, a device report assembled from the connection's snapshot and live queries, and a service
 * session opened with the device interface and the device's serial. The connection supplies every
 * value; the filled report source is passed to the report builder that takes it.
 */
#include "kestrix_manager/device/KXConnectionOnline.h"

#include "data_collection/DeviceTexts.h"
#include "data_collection/SusSession.h"
#include "kestrix_manager/device/KXProductCodes.h"

#include <cstdio>

std::string FormatPartNumber(const std::string& region, const std::string& platformCode, unsigned typeNumber,
                             uint32_t deviceTag, int hardwareType) {
    // Example: region "EU", platform code "AB", type 7 and hardware type 2 give "KX3-EU-AB-007";
    // hardware type 2 and the maker's tag never get a partner suffix.
    std::string out = hardwareType == 2 ? "KX3-" : "KX-";
    if (region != "US")
        out += region + "-";
    char number[16];
    std::snprintf(number, sizeof number, "%03u", typeNumber);
    out += platformCode + "-" + number;
    if (hardwareType == 2 || deviceTag == kxcodes::MakerTag())
        return out;
    out += "-";
    for (const auto& partner : kxcodes::PartNumberPartners())
        if (partner.tag == deviceTag)
            return out + partner.code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(deviceTag >> shift);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

namespace kxm_data_collection {

std::string SettingsPartNumber(const kx::DeviceSettings& s) {
    // The board type serves as the hardware type, and the device type is converted to unsigned for
    // "%03u".
    return FormatPartNumber(s.region, s.platform, static_cast<unsigned>(s.deviceType), s.tag, s.boardType);
}

std::string FormatOriginalSerial(KXConnection& connection) { return FormatOriginalSerial(connection.settings()); }

void BuildDeviceReport(webapi::DeviceReport& report, KXConnection& connection) {
    // Settings, version and board revision come from this one snapshot; install states, map names
    // and info strings come from later calls, which read the snapshot again or query the device.
    const KXDeviceInfo info = connection.info();
    DeviceReportSource src;
    src.settings = info.settings;
    src.deviceIdString = FormatDeviceIdString(info.settings);
    src.partNumber = SettingsPartNumber(info.settings);
    src.vehicleName = info.settings.vehicleId;
    src.transmissionName = info.settings.transmissionId;
    src.ecuInstallState = connection.getEcuInstallState();
    src.transInstallState = connection.getTransInstallState();
    src.firmwareVersionText = info.firmwareVersion.text;
    src.ecuMapName = connection.getReflashMapInfo();
    src.transMapName = connection.getTransMapInfo();
    src.infoString1 = connection.getInfoString1();
    src.infoString2 = connection.getInfoString2();
    src.boardRevision = info.infoString3;
    BuildDeviceReport(report, src);
}

webapi::AuthResult EstablishSusSession(KXConnection& connection) {
    // The local shared pointer keeps the interface alive for the whole call.
    const auto device = connection.device();
    return EstablishSusSession(device.get(), FormatOriginalSerial(connection));
}

} // namespace kxm_data_collection
