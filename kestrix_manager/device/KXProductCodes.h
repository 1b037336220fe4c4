#pragma once
// The maker's codes that the device connection and its texts pick by role: its own
// device tag, the partner tags, and the platform codes with a rule of their own.
// The values come from the product data (Util/ProductData.h); this file only says
// which of them plays which role, so a change of product data needs no edit here.
#include <cstdint>
#include <string>
#include <vector>

namespace kxcodes {

// A device tag as the settings record holds it: four characters, most significant
// byte first. Shorter texts are padded with spaces, longer ones cut to four.
uint32_t TagWord(const std::string& text);

// The maker's own four-character tag, as a word and as text.
uint32_t MakerTag();
std::string MakerTagText();

// Partner tags and the three-letter code each adds to the part number.
struct PartnerCode {
    uint32_t tag;
    std::string code;
};
std::vector<PartnerCode> PartNumberPartners();

// The partner whose devices carry "1" in the device identification string.
uint32_t IdStringPartnerTag();

// Platform whose EU units of device type 1 are sold as US units (part number).
const std::string& PlatformSoldAsUs();
// Platform whose device types 6 and 8 tune the transmission whatever the settings say.
const std::string& PlatformWithTransmission();
// Platform whose devices show the ECU realtime map.
const std::string& PlatformWithRealtimeMap();
// Platform whose device number is shifted for AU units in the identification string.
const std::string& PlatformWithRegionalType();

// Product codes of the part-number families 1 and 2.
const std::vector<std::string>& FamilyOneCodes();
const std::vector<std::string>& FamilyTwoCodes();

} // namespace kxcodes
