// The part number the web API reports carry.
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/device/KXProductCodes.h"

#include <gtest/gtest.h>

// The prefix is KX3 for hardware 2 and KX otherwise. The US region is left out, the type is padded
// to three digits, and the maker tag adds no suffix.
TEST(FormatPartNumber, PrefixRegionTypeNumberAndFamilyCode) {
    const uint32_t maker = kxcodes::MakerTag();
    const uint32_t other = kxcodes::TagWord("ABCD");
    struct Case {
        std::string region;
        unsigned type;
        uint32_t tag;
        int hardware;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"US", 1, maker, 2, "KX3-XAA-001"},
        {"US", 1, other, 2, "KX3-XAA-001"},  // type 2: no family code
        {"JP", 4, other, 1, "KX-JP-XAA-004-ABCD"},
        {"", 7, maker, 0, "KX--XAA-007"},  // an empty region still writes its "-"
        {"EU", 123, maker, 1, "KX-EU-XAA-123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatPartNumber(c.region, "XAA", c.type, c.tag, c.hardware), c.expect);
    // Every partner tag adds its family code, even on a US unit with hardware 1.
    for (const auto& partner : kxcodes::PartNumberPartners())
        EXPECT_EQ(FormatPartNumber("US", "XAB", 2, partner.tag, 1), "KX-XAB-002-" + partner.code);
}
