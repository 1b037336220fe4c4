/*
 * Turns device settings and the texts the device states into report texts. Platform codes are
 * looked up in a table of makes and editions, and the original serial is printed in hexadecimal. A
 * text stated by the device is used as it is, and only an empty one falls back to the platform
 * lookup.
 */
#include "data_collection/DeviceTexts.h"

#include <cstdio>

namespace {

// The maker's platform tables are product data that is not given here.
struct PlatformMake {
    const char* code;
    const char* make;
    const char* edition;  // null: none
};
constexpr PlatformMake kPlatformMakes[] = {{nullptr, nullptr, nullptr}};

// This is a linear scan that skips entries with a null code, so a code that matches nothing yields
// null.
const PlatformMake* FindPlatform(const std::string& code) {
    for (const auto& p : kPlatformMakes)
        if (p.code && code == p.code)
            return &p;
    return nullptr;
}

} // namespace

std::string VehicleMakeFromPlatform(const std::string& platformCode) {
    const PlatformMake* p = FindPlatform(platformCode);
    return p ? p->make : "Undetermined";
}

std::string ManufacturerFromPlatform(const std::string& platformCode) {
    const PlatformMake* p = FindPlatform(platformCode);
    // The edition is appended to the same make text that VehicleMakeFromPlatform gives, so an
    // unknown code yields "Undetermined" from both functions.
    std::string text = VehicleMakeFromPlatform(platformCode);
    if (p && p->edition)
        text += std::string(" (") + p->edition + ")";
    return text;
}

namespace kxm_data_collection {

std::string FormatOriginalSerial(const kx::DeviceSettings& settings) {
    char text[16];
    // %08x pads to eight digits, so 0x12ab prints as "000012ab", and a 16-byte buffer holds any
    // 32-bit value with its terminator.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(settings.originalSerial));
    return text;
}

std::string KnownTextOrEmpty(const std::string& text) { return text == "?" ? std::string() : text; }

std::string VehicleManufacturerText(const std::string& deviceText, const std::string& platformCode) {
    return deviceText.empty() ? VehicleMakeFromPlatform(platformCode) : deviceText;
}

std::string DeviceManufacturerText(const std::string& deviceText, const std::string& platformCode) {
    // The fallback is taken only for an empty text, not for "?".
    return deviceText.empty() ? ManufacturerFromPlatform(platformCode) : deviceText;
}

} // namespace kxm_data_collection
