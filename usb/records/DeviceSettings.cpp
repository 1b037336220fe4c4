/*
 * Reads the device's settings record and turns its coded fields into text. Region and platform
 * codes become strings through RegionText and PlatformText, and the reverse functions turn them
 * back into numbers. Those numbers rebuild the unit's original serial for records too old to carry
 * it. Later class versions append fields, so load reads each field only once the version reaches
 * it.
 */
#include "usb/records/DeviceSettings.h"

#include "Util/SharedConstants.h"
#include "usb/records/ArchiveError.h"
#include "usb/records/ArchiveReader.h"

#include <utility>

namespace kx {

using usb::archive::ClassId;

namespace {

constexpr uint8_t kNewestVersion = 10;

// Platform numbers of the device and the index of their code in PLATFORM_CODES.
constexpr std::pair<int, int> kPlatformTable[] = {
    {1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8}, {11, 9}, {12, 10}, {15, 11},
};

// Later platforms that share a number with an older one when read back.
constexpr std::pair<int, int> kPlatformAliases[] = {
    {12, 8}, {13, 8}, {14, 9}, {15, 9}, {16, 10}, {17, 10},
};

} // namespace

std::string RegionText(int code) {
    switch (code) {
    case 1: return "US";
    case 2: return "JP";
    case 3: return "EU";
    case 4: return "AU";
    default: return std::string();
    }
}

int RegionCode(const std::string& text) {
    for (int code = 1; code <= 4; ++code) {
        if (text == RegionText(code))
            return code;
    }
    return -1;
}

std::string PlatformText(int number) {
    for (const auto& [n, index] : kPlatformTable) {
        if (n == number)
            return PLATFORM_CODES[index];
    }
    return std::string();
}

int PlatformNumber(const std::string& text) {
    if (text.empty())
        return -1;
    for (const auto& [n, index] : kPlatformTable) {
        if (PLATFORM_CODES[index] == text)
            return n;
    }
    // Alias pairs are {code index, number}: indices 12 and 13 give number 8, 14 and 15 give 9, and
    // 16 and 17 give 10, while PlatformText returns only the first code for a number.
    for (const auto& [index, n] : kPlatformAliases) {
        if (PLATFORM_CODES[index] == text)
            return n;
    }
    return -1;
}

uint32_t DeriveOriginalSerial(const DeviceSettings& s) {
    if (s.boardType == 2) {
        const uint32_t platform = static_cast<uint32_t>(PlatformNumber(s.platform));
        const int region = RegionCode(s.region);
        // For example, deviceType 3, platform number 4, serial 0x12345 and region JP (2) give
        // 0x60000000 | 0x03000000 | 0x00400000 | 0x12345 | 2 << 17 = 0x63452345. An unknown
        // platform or region (-1) sets all of its bits.
        uint32_t v = 0x60000000u | (static_cast<uint32_t>(s.deviceType) & 0x1F) << 24 |
                     (platform & 0xF) << 20 | (s.serial & 0x1FFFF);
        // US units carry no region bits.
        if (region != 1)
            v |= (static_cast<uint32_t>(region) & 7) << 17;
        return v;
    }
    // For other boards, serial 0x00ABCDEF gives 0x21ABCDEF.
    return 0x21000000u | (s.serial & 0xFFFFFF);
}

void load(usb::archive::ArchiveReader& in, DeviceSettings& s) {
    const uint8_t v = in.readClassHeader(ClassId::DeviceSettings);
    if (v > kNewestVersion)
        throw usb::archive::archive_error(usb::archive::ARCHIVE_UNSUPPORTED_CLASS_VERSION,
                                          "unsupported class version of device settings");
    // Only the low 4 bits name the platform; from version 5 a text read later overwrites this
    // value.
    s.platform = PlatformText(in.readU8() & 0x0F);
    s.region = RegionText(in.readU8());
    s.deviceType = in.readU8();
    s.serial = in.readU32();
    s.tag = in.readU32();
    s.reserved0 = in.readI32();
    s.ecuInstallState = in.readI32();
    s.vehicleId = in.readText();

    // These are set before the version checks, so records older than version 6 or 7 get -1 and 0
    // rather than values left from an earlier load.
    s.boardType = -1;
    s.reserved7 = 0;
    if (v >= 1) {
        s.language = in.readText();
        (void)in.readText();
    }
    if (v >= 2) {
        (void)in.readText();
        (void)in.readText();
    }
    if (v >= 5)
        s.platform = in.readText();
    if (v >= 6)
        s.boardType = in.readI32();
    if (v >= 7)
        s.reserved7 = in.readU32();
    // Platform and boardType are final by this point, so records before version 6 keep boardType
    // -1 and take the 0x21000000 form.
    if (v >= 8)
        s.originalSerial = in.readU32();
    else
        s.originalSerial = DeriveOriginalSerial(s);
    if (v >= 9) {
        s.transInstallState = in.readI32();
        s.transmissionId = in.readText();
    } else {
        s.transInstallState = -1;
        s.transmissionId = "?";
    }
    s.features = v >= 10 ? in.readI32() : -1;
}

} // namespace kx
