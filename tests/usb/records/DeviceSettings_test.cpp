// The device settings record of every class version, against hand-written bytes.
#include "usb/records/RecordArchive.h"

#include "Util/SharedConstants.h"
#include "tests/usb/records/ArchiveFixtures.h"

#include <gtest/gtest.h>

namespace DeviceSettings_test {

using namespace usb::archive;
using kxtest::Bytes;
using kxtest::Chars;
using kxtest::kArchiveHeader;

// Platform number 4 is the fourth platform code.
const std::string& PlatformFour() { return PLATFORM_CODES[3]; }

// A settings archive of class version v, each step appended as its version allows.
Bytes Settings(uint8_t v) {
    // Because the fixed header fills bytes 0 to 34, byte 36 holds the class version, 37 the
    // platform byte and 38 the region byte. The tests below patch exactly these offsets.
    Bytes b = kArchiveHeader;
    auto add = [&b](const Bytes& piece) { b.insert(b.end(), piece.begin(), piece.end()); };
    add({0x00, v});
    // The low bits 3 select platform number 3, which is PLATFORM_CODES[2], because number 4 is
    // index 3.
    add({0x23});                                   // platform code: low bits 3
    add({0x02});                                   // region code: JP
    add({0x03});                                   // device type
    add({0x45, 0x23, 0x01, 0x00});                 // serial 0x12345
    add({0x58, 0x45, 0x52, 0x56});                 // tag 'VREX'
    add({0x44, 0x33, 0x22, 0x11});                 // reserved0
    add({0x01, 0x00, 0x00, 0x00});                 // ECU install state
    add({0x04, 0x00, 0x00, 0x00}); add(Chars("CAR1"));
    if (v >= 1) {
        add({0x02, 0x00, 0x00, 0x00}); add(Chars("de"));
        // No field is checked against "xx", "a" or "bc". They must still be present for
        // remaining() to reach zero.
        add({0x02, 0x00, 0x00, 0x00}); add(Chars("xx"));
    }
    if (v >= 2) {
        add({0x01, 0x00, 0x00, 0x00}); add(Chars("a"));
        add({0x02, 0x00, 0x00, 0x00}); add(Chars("bc"));
    }
    if (v >= 5) {
        // The length prefix 3 holds only if the fourth platform code is three characters long.
        add({0x03, 0x00, 0x00, 0x00}); add(Chars(PlatformFour()));
    }
    if (v >= 6)
        add({0x02, 0x00, 0x00, 0x00});             // board type 2
    if (v >= 7)
        add({0x0D, 0x0C, 0x0B, 0x0A});             // reserved7
    if (v >= 8)
        add({0x21, 0x43, 0x65, 0x87});             // original serial
    if (v >= 9) {
        add({0x01, 0x00, 0x00, 0x00});             // transmission install state
        add({0x03, 0x00, 0x00, 0x00}); add(Chars("TR9"));
    }
    if (v >= 10)
        add({0x01, 0x00, 0x00, 0x00});             // features
    return b;
}

TEST(DeviceSettingsArchive, EveryClassVersionReadsItsStepsAndFillsTheRest) {
    // Versions 3 and 4 add nothing beyond version 2, so they read the same bytes as version 2.
    for (uint8_t v = 0; v <= 10; ++v) {
        SCOPED_TRACE("class version " + std::to_string(v));
        const Bytes bytes = Settings(v);
        ArchiveReader in(bytes);
        kx::DeviceSettings s;
        load(in, s);
        EXPECT_EQ(in.remaining(), 0u);

        EXPECT_EQ(s.region, "JP");
        // Before version 5 the platform comes from the code byte alone. From version 5 on, the
        // text field replaces it.
        EXPECT_EQ(s.platform, v >= 5 ? PlatformFour() : PLATFORM_CODES[2]);
        EXPECT_EQ(s.deviceType, 3);
        EXPECT_EQ(s.serial, 0x12345u);
        EXPECT_EQ(s.tag, 0x56524558u);
        EXPECT_EQ(s.reserved0, 0x11223344);
        EXPECT_EQ(s.ecuInstallState, 1);
        EXPECT_EQ(s.vehicleId, "CAR1");
        // Loading sets fixed values for steps that are absent. A record read below version 10 gets
        // features -1 and transmissionId "?", while a new record holds 0 and empty text.
        EXPECT_EQ(s.language, v >= 1 ? "de" : "en");
        EXPECT_EQ(s.boardType, v >= 6 ? 2 : -1);
        EXPECT_EQ(s.reserved7, v >= 7 ? 0x0A0B0C0Du : 0u);
        // Below 8 the serial on the unit is derived: the board-2 form from version 6.
        const uint32_t original = v >= 8 ? 0x87654321u : v >= 6 ? 0x63452345u : 0x21012345u;
        EXPECT_EQ(s.originalSerial, original);
        EXPECT_EQ(s.transInstallState, v >= 9 ? 1 : -1);
        EXPECT_EQ(s.transmissionId, v >= 9 ? "TR9" : "?");
        EXPECT_EQ(s.features, v >= 10 ? 1 : -1);
    }
}

TEST(DeviceSettingsArchive, UnknownVersionAndTruncationLeaveTheRecordUntouched) {
    kx::DeviceSettings s;
    s.vehicleId = "kept";
    Bytes newer = Settings(10);
    // Class version 11 is newer than anything handled, so the whole read throws.
    newer[36] = 11;
    EXPECT_THROW(ReadArchive(newer, s), archive_error);
    const Bytes full = Settings(10);
    // Every strict prefix of a valid archive throws. After all these failures the record still
    // holds "kept" and the new-record serial, not the serial 0x12345 from the data.
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_THROW(ReadArchive(full.data(), n, s), archive_error) << "prefix " << n;
    EXPECT_EQ(s.vehicleId, "kept");
    EXPECT_EQ(s.serial, 0xFFFFFFFFu);
}

TEST(DeviceSettings, NewRecordValues) {
    kx::DeviceSettings s;
    EXPECT_EQ(s.deviceType, 255);
    EXPECT_EQ(s.tag, 0xFFFFFFFFu);
    EXPECT_EQ(s.serial, 0xFFFFFFFFu);
    EXPECT_EQ(s.originalSerial, 0xFFFFFFFFu);
    EXPECT_EQ(s.features, 0);
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(s.boardType, -1);
    EXPECT_TRUE(s.region.empty() && s.platform.empty() && s.transmissionId.empty());
}

TEST(DeviceSettings, CodeBytesOutsideTheTablesGiveEmptyTexts) {
    struct Case {
        uint8_t platformByte, regionByte;
        std::string platform, region;
    } cases[] = {
        {0x01, 0x01, PLATFORM_CODES[0], "US"},
        {0x0F, 0x04, PLATFORM_CODES[11], "AU"},
        {0x1C, 0x03, PLATFORM_CODES[10], "EU"},  // only the low 4 bits count
        {0x05, 0x00, "", ""},
        {0x15, 0x05, "", ""},
        {0x00, 0xFF, "", ""},
        {0x0D, 0x02, "", "JP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.platformByte));
        Bytes bytes = Settings(0);
        bytes[37] = c.platformByte;
        bytes[38] = c.regionByte;
        kx::DeviceSettings s;
        ReadArchive(bytes, s);
        EXPECT_EQ(s.platform, c.platform);
        EXPECT_EQ(s.region, c.region);
    }
}

TEST(DeviceSettings, BoardTwoSerialPacksTypePlatformRegionAndSerial) {
    struct Case {
        const char* what;
        std::string region;
        std::string platform;
        uint32_t expected;
    } cases[] = {
        {"JP", "JP", PLATFORM_CODES[3], 0x63452345u},
        // US units carry no region bits.
        {"US", "US", PLATFORM_CODES[3], 0x63412345u},
        {"no region", "", PLATFORM_CODES[3], 0x634F2345u},
        {"AU", "AU", PLATFORM_CODES[3], 0x63492345u},
        {"unknown platform", "JP", "ZZZ", 0x63F52345u},
        {"platform alias of 8", "JP", PLATFORM_CODES[12], 0x63852345u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx::DeviceSettings s;
        s.boardType = 2;
        s.deviceType = 3;
        s.serial = 0xFFF12345;  // only the low 17 bits count
        s.region = c.region;
        s.platform = c.platform;
        EXPECT_EQ(kx::DeriveOriginalSerial(s), c.expected);
    }
    kx::DeviceSettings other;
    other.boardType = 1;
    other.serial = 0xAB123456;
    // For board type 1 the top byte becomes 0x21 and the low 24 bits of the serial, 0x123456, are
    // kept.
    EXPECT_EQ(kx::DeriveOriginalSerial(other), 0x21123456u);
}

TEST(DeviceSettings, PlatformNumbersAndCodesTranslateBothWays) {
    // Every number that has a text must map back to itself. Numbers 5, 13 and 14 fall in the gaps,
    // and 0 and 16 lie outside the table.
    for (int n : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15}) {
        SCOPED_TRACE(n);
        ASSERT_FALSE(kx::PlatformText(n).empty());
        EXPECT_EQ(kx::PlatformNumber(kx::PlatformText(n)), n);
    }
    for (int n : {0, 5, 13, 14, 16, -1})
        EXPECT_EQ(kx::PlatformText(n), "");
    EXPECT_EQ(kx::PlatformNumber(""), -1);
    EXPECT_EQ(kx::PlatformNumber("ZZZ"), -1);
    EXPECT_EQ(kx::RegionCode("EU"), 3);
    // Region lookup is case-sensitive.
    EXPECT_EQ(kx::RegionCode("eu"), -1);
}

}  // namespace DeviceSettings_test
