/*
 * Turns the device's reported settings and texts into display strings: install-state texts, the
 * information dialog text, the identification string and the part number. BuildDeviceInfoText
 * draws on InstallStateText and SupportsTransmissionTuning and takes the part number built
 * elsewhere, while the other functions stand alone. None keeps state between calls; each reads
 * only its arguments and the product-code tables.
 */
#include "kestrix_manager/device/DeviceInfoText.h"

#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/device/KXProductCodes.h"

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kUninstalled = "(Uninstalled)";

// Formats one integer through a 32-byte buffer; snprintf truncates rather than overflows, and
// every format used here yields far fewer characters.
std::string Format(const char* format, long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

std::string InstallStateText(int code) {
    // Code 5 has no text of its own and falls to "Unknown state".
    switch (code) {
    case 0: return "Not installed";
    case 1: return "Installed";
    case 2: return "Recovery";
    case 3: return "Unknown ROM";
    case 4: return "Requires firmware update";
    case 6: return "Advanced Recovery";
    default: return "Unknown state";
    }
}

// Either rule is enough: a device whose transmission install state is -1 can still qualify through
// the platform and a device type of 6 or 8.
bool SupportsTransmissionTuning(kx::DeviceSettings settings) {
    if (settings.transInstallState != -1 && (settings.features & kx::KX_FEATURE_TRANS_TUNING))
        return true;
    return settings.platform == kxcodes::PlatformWithTransmission() &&
           (settings.deviceType == 6 || settings.deviceType == 8);
}

std::string BuildDeviceInfoText(const kx::DeviceSettings& settings, const std::string& infoText,
                                const std::string& firmwareVersionText,
                                const std::string& partNumber,
                                const std::optional<DeviceMapNames>& maps) {
    // Every piece the device sent is shown escaped: one piece, one line.
    using StringUtil::PrintableText;
    std::vector<std::string> lines;
    StringUtil::Split(lines, infoText, '\n', true);
    const std::string ecuState = InstallStateText(settings.ecuInstallState);
    const std::string transState = InstallStateText(settings.transInstallState);
    const bool transmission = SupportsTransmissionTuning(settings);

    std::string text;
    if (lines.size() < 5) {
        text = PrintableText(firmwareVersionText);
    } else {
        text = PrintableText(lines[1]) + " " + PrintableText(lines[0]);
        text += "\nVehicle Name: " + PrintableText(lines[4]);
        text += "\nVehicle ID: " + PrintableText(settings.vehicleId) + " (" + ecuState + ")";
        if (transmission)
            text += "\nTransmission ID: " + PrintableText(settings.transmissionId) + " (" + transState + ")";
        text += "\nSerial: " + PrintableText(lines[2]);
    }

    if (maps) {
        // Compares the text, so only install-state code 1 shows map names; any other state shows
        // "(Uninstalled)".
        const bool ecuInstalled = ecuState == "Installed";
        // The realtime map line appears only for part numbers holding that platform's code.
        if (partNumber.find(kxcodes::PlatformWithRealtimeMap()) != std::string::npos)
            text += "\nECU Realtime map: " + (ecuInstalled ? PrintableText(maps->ecuRealtime) : kUninstalled);
        text += "\nECU Reflash map: " + (ecuInstalled ? PrintableText(maps->ecuReflash) : kUninstalled);
        if (transmission)
            text += "\nTransmission reflash map: " +
                    (transState == "Installed" ? PrintableText(maps->transReflash) : kUninstalled);
    }

    StringUtil::ReplaceAll(text, "\n", "\r\n");
    return text;
}

std::string FormatDeviceIdString(const kx::DeviceSettings& s) {
    // Board type 2 keeps the low 17 bits of the serial, others the low 24; at least five digits
    // are printed and longer values are not cut (0x1FFFF prints as 131071).
    const uint32_t serial = s.boardType == 2 ? (s.serial & 0x1FFFF) : (s.serial & 0xFFFFFF);
    std::string out;
    // Board type 2 gives the platform text plus a two-digit number; other boards give platform
    // number, device type, region code, a partner flag and a fixed 0, each in decimal.
    if (s.boardType == 2) {
        long long number = s.deviceType;
        // Outside the US this platform numbers its AU units apart; other regions keep
        // the device type.
        if (s.platform == kxcodes::PlatformWithRegionalType() && s.region == "AU") {
            // Example: device type 3 gives 13; device type 22 gives 32, which falls back to 0 and
            // prints as "00".
            number = s.deviceType + 10;
            if (number >= 32)
                number = 0;
        }
        out = StringUtil::PrintableText(s.platform) + Format("%02lld", number);
    } else {
        out = std::to_string(kx::PlatformNumber(s.platform)) + std::to_string(s.deviceType) +
              std::to_string(kx::RegionCode(s.region));
        out += s.tag == kxcodes::IdStringPartnerTag() ? "1" : "0";
        out += "0";
    }
    return out + Format("%05lld", serial);
}

std::string BuildPartNumber(const kx::DeviceSettings& s) {
    // The substitution changes only this local copy, not the settings record.
    std::string region = s.region;
    if (s.platform == kxcodes::PlatformSoldAsUs() && region == "EU" && s.deviceType == 1)
        region = "US";

    std::string out = "KX-";
    // US units carry no region part: "KX-" is followed directly by the platform.
    if (region != "US")
        out += StringUtil::PrintableText(region) + "-";
    out += StringUtil::PrintableText(s.platform) + "-" + Format("%03lld", s.deviceType);

    if (s.tag != kxcodes::MakerTag()) {
        out += "-";
        bool known = false;
        // A known partner contributes its code; the first matching entry wins.
        for (const auto& partner : kxcodes::PartNumberPartners()) {
            if (partner.tag == s.tag) {
                out += partner.code;
                known = true;
                break;
            }
        }
        if (!known) {
            // Four characters, most significant byte first; a byte that is not a
            // printable character shows as '?'.
            for (int shift = 24; shift >= 0; shift -= 8) {
                const auto c = static_cast<unsigned char>(s.tag >> shift);
                out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
        }
    }
    return out;
}

int PartNumberFamily(const std::string& partNumber) {
    // Family 1 is searched first, so a part number holding codes of both families counts as 1; a
    // match is a substring anywhere in the text.
    for (const auto& code : kxcodes::FamilyOneCodes())
        if (partNumber.find(code) != std::string::npos)
            return 1;
    for (const auto& code : kxcodes::FamilyTwoCodes())
        if (partNumber.find(code) != std::string::npos)
            return 2;
    return 0;
}
