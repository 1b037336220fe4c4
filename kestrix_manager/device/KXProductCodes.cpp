/*
 * Turns the product data's tag texts into 32-bit words and picks platform codes by role from fixed
 * positions in PLATFORM_CODES. The family lists are built once, on first use. The tag functions
 * read the product data again on each call.
 */
#include "kestrix_manager/device/KXProductCodes.h"

#include "Util/ProductData.h"
#include "Util/SharedConstants.h"

namespace kxcodes {

uint32_t TagWord(const std::string& text) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
    return v;
}

uint32_t MakerTag() {
    return TagWord(product::MakerTag());
}

std::string MakerTagText() {
    const uint32_t t = MakerTag();
    // Unpacks the word top byte first, so the text is the maker tag padded or cut to four
    // characters.
    return {static_cast<char>(t >> 24), static_cast<char>(t >> 16), static_cast<char>(t >> 8),
            static_cast<char>(t)};
}

std::vector<PartnerCode> PartNumberPartners() {
    // The first partner is the product data's (read at each call, so an override set
    // at start-up counts); the other two are development values.
    return {
        {TagWord(product::PartnerTag()), "PTA"},
        {TagWord("PTNB"), "PTB"},
        {TagWord("PTNC"), "PTC"},
    };
}

uint32_t IdStringPartnerTag() {
    return TagWord(product::PartnerTag());
}

const std::string& PlatformSoldAsUs() {
    return PLATFORM_CODES[2];
}

const std::string& PlatformWithTransmission() {
    return PLATFORM_CODES[3];
}

const std::string& PlatformWithRealtimeMap() {
    return PLATFORM_CODES[4];
}

const std::string& PlatformWithRegionalType() {
    return PLATFORM_CODES[5];
}

const std::vector<std::string>& FamilyOneCodes() {
    static const std::vector<std::string> codes = {PLATFORM_CODES[6], PLATFORM_CODES[7],
                                                   PLATFORM_CODES[8], PLATFORM_CODES[9]};
    return codes;
}

const std::vector<std::string>& FamilyTwoCodes() {
    static const std::vector<std::string> codes = {PLATFORM_CODES[10]};
    return codes;
}

} // namespace kxcodes
