#pragma once
// The device's settings record, read from the device as a versioned archive
// (class versions 0 to 10). Fields that an older record lacks are derived or given
// fixed values on reading.
#include <cstdint>
#include <string>

namespace usb::archive {
class ArchiveReader;
}

namespace kx {

class DeviceSettings {
public:
    DeviceSettings() = default;
    DeviceSettings(const DeviceSettings&) = default;
    DeviceSettings& operator=(const DeviceSettings&) = default;
    virtual ~DeviceSettings() = default;

    std::string region;               // "US", "JP", "EU", "AU" or empty
    std::string platform;             // three-letter vehicle platform code, or empty
    int deviceType = 255;             // one byte on the wire
    uint32_t tag = 0xFFFFFFFF;        // four characters, most significant byte first
    uint32_t serial = 0xFFFFFFFF;     // running serial number
    uint32_t originalSerial = 0xFFFFFFFF;
    int reserved0 = -1;               // not used by the host
    uint32_t reserved7 = 0;           // not used by the host
    int features = 0;                 // bit 0: transmission tuning
    int ecuInstallState = -1;
    int transInstallState = -1;
    std::string transmissionId;
    std::string vehicleId;
    std::string language = "en";
    int boardType = -1;               // 2: third-generation board
};

// Transmission tuning bit of DeviceSettings::features.
constexpr int KX_FEATURE_TRANS_TUNING = 0x1;

// Region code <-> text: 1 "US", 2 "JP", 3 "EU", 4 "AU"; anything else is empty / -1.
std::string RegionText(int code);
int RegionCode(const std::string& text);
// Platform number (the low 4 bits of the code byte) <-> three-letter platform code;
// unknown numbers give the empty text and unknown texts -1.
std::string PlatformText(int number);
int PlatformNumber(const std::string& text);

// The serial printed on the unit, for records older than class version 8 that do not
// carry it.
uint32_t DeriveOriginalSerial(const DeviceSettings& s);

// Read only: the host never writes this record. Class versions above 10 are refused.
void load(usb::archive::ArchiveReader& in, DeviceSettings& s);

} // namespace kx
