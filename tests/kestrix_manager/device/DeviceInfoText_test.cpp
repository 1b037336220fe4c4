// Install states, the device information text, the identification string and the part
// number, from settings records built here.
#include "kestrix_manager/device/DeviceInfoText.h"

#include "Util/ProductData.h"
#include "Util/SharedConstants.h"
#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/device/KXProductCodes.h"

#include <gtest/gtest.h>

namespace {

// A plain platform with no rule of its own.
const std::string& PlainPlatform() { return PLATFORM_CODES[0]; }

// Builds a record with the maker tag, an installed ECU and a transmission install state of -1, so
// each test changes only the fields it checks. The serial 0x12345 is 74565 in decimal, which is
// the number the ID strings below end with.
kx::DeviceSettings Settings() {
    kx::DeviceSettings s;
    s.region = "US";
    s.platform = PlainPlatform();
    s.deviceType = 7;
    s.tag = kxcodes::MakerTag();
    s.serial = 0x12345;
    s.ecuInstallState = 1;
    s.transInstallState = -1;
    s.vehicleId = "VID-1";
    s.transmissionId = "TID-1";
    s.boardType = 1;
    return s;
}

// Exactly five lines. The layout joins line two and line one into the title, takes line three as
// the serial, leaves line four out and names the vehicle from line five.
const char* const kFiveLines = "A\nB\nS\nx\nCar";

} // namespace

// Codes 0 to 4 and code 6 have their own text. Codes 5, 7 and -1 fall to "Unknown state".
TEST(InstallStateText, EveryCode) {
    const std::pair<int, const char*> table[] = {
        {0, "Not installed"}, {1, "Installed"},     {2, "Recovery"},
        {3, "Unknown ROM"},   {4, "Requires firmware update"}, {5, "Unknown state"},
        {6, "Advanced Recovery"}, {7, "Unknown state"}, {-1, "Unknown state"},
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(text, InstallStateText(code)) << code;
}

// With the feature bit set, the record decides: a transmission install state of -1 gives no and 0
// gives yes. Without the bit, the plain platform gives no, while the transmission platform gives
// yes only for device types 6 and 8.
TEST(SupportsTransmissionTuning, SettingsOrPlatformRule) {
    kx::DeviceSettings s = Settings();
    s.features = kx::KX_FEATURE_TRANS_TUNING;
    EXPECT_FALSE(SupportsTransmissionTuning(s)) << "no transmission install state";
    s.transInstallState = 0;
    EXPECT_TRUE(SupportsTransmissionTuning(s));
    s.features = 0;
    EXPECT_FALSE(SupportsTransmissionTuning(s));

    s.platform = kxcodes::PlatformWithTransmission();
    for (int type : {5, 6, 7, 8}) {
        s.deviceType = type;
        EXPECT_EQ(type == 6 || type == 8, SupportsTransmissionTuning(s)) << type;
    }
}

// "KX-P-007" is on no realtime-map platform and the record has no transmission, so the reflash map
// is the only map line.
TEST(BuildDeviceInfoText, FiveLinesLayoutWithMaps) {
    const DeviceMapNames maps{"RT", "RF", "TR"};
    const std::string text = BuildDeviceInfoText(Settings(), kFiveLines, "v1.2.0.0", "KX-P-007", maps);
    EXPECT_EQ("B A\r\nVehicle Name: Car\r\nVehicle ID: VID-1 (Installed)\r\nSerial: S"
              "\r\nECU Reflash map: RF",
              text);
}

// Four lines are too few for the layout, so only the firmware text and the map lines remain. With
// no map names at all, the firmware text stands alone.
TEST(BuildDeviceInfoText, FewerThanFiveLinesGiveTheFirmwareTextAndMapLinesOnly) {
    const DeviceMapNames maps{"RT", "RF", "TR"};
    EXPECT_EQ("v1.2.0.0\r\nECU Reflash map: RF",
              BuildDeviceInfoText(Settings(), "A\nB\nC\nD", "v1.2.0.0", "KX-P-007", maps));
    EXPECT_EQ("v1.2.0.0", BuildDeviceInfoText(Settings(), "", "v1.2.0.0", "KX-P-007", std::nullopt));
}

// A map name shows only while its unit reads Installed. The ECU in Recovery prints (Uninstalled)
// for both ECU maps, and later a transmission in state 3 does the same for its map. The realtime
// line appears because the part number carries the realtime-map platform.
TEST(BuildDeviceInfoText, UninstalledMapsTransmissionAndRealtimeLines) {
    kx::DeviceSettings s = Settings();
    s.ecuInstallState = 2;  // Recovery
    s.transInstallState = 1;
    s.features = kx::KX_FEATURE_TRANS_TUNING;
    const DeviceMapNames maps{"RT", "RF", "TR"};
    const std::string realtimePart = "KX-" + kxcodes::PlatformWithRealtimeMap() + "-007";
    EXPECT_EQ("B A\r\nVehicle Name: Car\r\nVehicle ID: VID-1 (Recovery)"
              "\r\nTransmission ID: TID-1 (Installed)\r\nSerial: S"
              "\r\nECU Realtime map: (Uninstalled)\r\nECU Reflash map: (Uninstalled)"
              "\r\nTransmission reflash map: TR",
              BuildDeviceInfoText(s, kFiveLines, "v", realtimePart, maps));

    s.ecuInstallState = 1;
    s.transInstallState = 3;
    EXPECT_EQ("v\r\nECU Realtime map: RT\r\nECU Reflash map: RF\r\nTransmission reflash map: (Uninstalled)",
              BuildDeviceInfoText(s, "", "v", realtimePart, maps));
}

// An empty fifth line still counts as the vehicle name, and lines past the fifth are dropped. With
// no maps and an empty part number, no map line follows.
TEST(BuildDeviceInfoText, EmptyFifthLineIsTheVehicleName) {
    EXPECT_EQ("B A\r\nVehicle Name: \r\nVehicle ID: VID-1 (Installed)\r\nSerial: S",
              BuildDeviceInfoText(Settings(), "A\nB\nS\nx\n\nmore", "v", "", std::nullopt));
}

// Other board types write the platform number, the device type, the region number, a two-character
// tag field and the serial: 4, 3, 2 for JP, 00 for tag ABCD, then 74565.
TEST(FormatDeviceIdString, OtherBoardTypesWriteNumbersThenSerial) {
    kx::DeviceSettings s = Settings();
    s.platform = PLATFORM_CODES[3];  // platform number 4
    s.deviceType = 3;
    s.region = "JP";
    s.tag = kxcodes::TagWord("ABCD");
    s.serial = 0x12345;
    EXPECT_EQ("4320074565", FormatDeviceIdString(s));

    // The partner tag turns the tag field into 10. 0xFF000007 keeps its low 24 bits, which is 7,
    // padded to 00007.
    s.tag = kxcodes::IdStringPartnerTag();
    s.serial = 0xFF000007;  // 24 bits kept, five digits at least
    EXPECT_EQ("4321000007", FormatDeviceIdString(s));

    // The unknown platform and the empty region each write -1, which is where the dashes come
    // from.
    s.platform = "???";
    s.region = "";
    EXPECT_EQ("-13-11000007", FormatDeviceIdString(s));
}

// The ID string is the platform text, the type in two digits and the serial masked to 17 bits in
// at least five digits. For example, 0x1FFFFF becomes 0x1FFFF (131071), and 5 becomes 00005.
TEST(FormatDeviceIdString, BoardTypeTwoMasksTo17BitsAndPadsTheNumber) {
    kx::DeviceSettings s = Settings();
    s.boardType = 2;
    s.deviceType = 3;
    s.serial = 0x12345;
    EXPECT_EQ(PlainPlatform() + "0374565", FormatDeviceIdString(s));
    s.serial = 0x1FFFFF;
    EXPECT_EQ(PlainPlatform() + "03131071", FormatDeviceIdString(s));
    s.serial = 5;
    EXPECT_EQ(PlainPlatform() + "0300005", FormatDeviceIdString(s));
}

// Only Australian units change the type number: 3 becomes 13, 21 becomes 31 and 22 becomes 00. US,
// EU and JP keep it as written.
TEST(FormatDeviceIdString, RegionalPlatformShiftsAustralianUnits) {
    kx::DeviceSettings s = Settings();
    s.boardType = 2;
    s.platform = kxcodes::PlatformWithRegionalType();
    s.serial = 1;
    const struct {
        const char* region;
        int type;
        const char* number;
    } cases[] = {{"US", 3, "03"}, {"AU", 3, "13"}, {"AU", 21, "31"}, {"AU", 22, "00"},
                 {"EU", 3, "03"}, {"JP", 25, "25"}};
    for (const auto& c : cases) {
        s.region = c.region;
        s.deviceType = c.type;
        EXPECT_EQ(s.platform + c.number + "00001", FormatDeviceIdString(s)) << c.region << c.type;
    }
}

// The US region is left out and the maker tag adds nothing. A listed partner tag adds its code,
// and any other tag adds its four bytes as characters, highest byte first.
TEST(BuildPartNumber, RegionPlatformTypeAndTag) {
    kx::DeviceSettings s = Settings();
    const std::string& p = s.platform;
    EXPECT_EQ("KX-" + p + "-007", BuildPartNumber(s));
    s.region = "JP";
    EXPECT_EQ("KX-JP-" + p + "-007", BuildPartNumber(s));
    s.tag = kxcodes::TagWord("ZQ9X");
    EXPECT_EQ("KX-JP-" + p + "-007-ZQ9X", BuildPartNumber(s));
    s.tag = kxcodes::PartNumberPartners()[1].tag;
    EXPECT_EQ("KX-JP-" + p + "-007-" + kxcodes::PartNumberPartners()[1].code, BuildPartNumber(s));
    // A byte of the tag that is not a printable character shows as '?'.
    s.tag = 0x41420043;
    EXPECT_EQ("KX-JP-" + p + "-007-AB?C", BuildPartNumber(s));
    // The bytes 0x0A, 0xFF and 0x7F each show as '?', and only 0x41 shows as 'A'.
    s.tag = 0x0A41FF7F;
    EXPECT_EQ("KX-JP-" + p + "-007-?A??", BuildPartNumber(s));
}

// Only on this platform is an EU unit of type 1 written without its region. Type 2 on the same
// platform and type 1 on the plain platform keep EU.
TEST(BuildPartNumber, EuUnitsOfOnePlatformAreSoldAsUs) {
    kx::DeviceSettings s = Settings();
    s.platform = kxcodes::PlatformSoldAsUs();
    s.region = "EU";
    s.deviceType = 1;
    EXPECT_EQ("KX-" + s.platform + "-001", BuildPartNumber(s));
    s.deviceType = 2;
    EXPECT_EQ("KX-EU-" + s.platform + "-002", BuildPartNumber(s));
    s.platform = PlainPlatform();
    s.deviceType = 1;
    EXPECT_EQ("KX-EU-" + s.platform + "-001", BuildPartNumber(s));
}

// A default record gives an empty region and platform, a type shown as 255 and four unprintable
// tag bytes, yet a part number still comes back.
TEST(BuildPartNumber, UnreadRecordStillGivesAText) {
    EXPECT_EQ("KX---255-????", BuildPartNumber(kx::DeviceSettings()));
}

// What the device sends is shown and logged escaped: a control character, a line break
// or a byte that is not UTF-8 cannot start a line of its own or forge one.
TEST(DeviceTexts, ShowEveryDeviceTextEscaped) {
    // \n, \r, ESC, the lone 0xFF and the cut-off lead byte 0xC3 each become one '?', so the text
    // cannot open a new log line.
    const std::string forged = "A\n12:00:00: forged\r\x1b[2J\xff\xc3";
    const std::string shown = "A?12:00:00: forged??[2J??";
    kx::DeviceSettings s = Settings();
    s.platform = forged;
    s.region = "J\nP";
    s.vehicleId = forged;
    s.boardType = 2;
    EXPECT_EQ("KX-J?P-" + shown + "-007", BuildPartNumber(s));
    // With board type 2, the escaped platform text leads the ID string, followed by type 07 and
    // serial 74565.
    EXPECT_EQ(shown + "0774565", FormatDeviceIdString(s));
    DeviceMapNames maps{"rt", forged, "t"};
    const std::string text =
        BuildDeviceInfoText(s, "Kestrix\nBoard \x07" "A\nS\x85\nx\nCar\tOne", "v1", "KX-" + PlainPlatform(), maps);
    EXPECT_EQ("Board ?A Kestrix\r\nVehicle Name: Car?One\r\nVehicle ID: " + shown +
                  " (Installed)\r\nSerial: S?\r\nECU Reflash map: " + shown,
              text);
    // Fewer than five lines: the firmware version stands alone, escaped too.
    EXPECT_EQ("v1?x", BuildDeviceInfoText(s, "", "v1\nx", "", std::nullopt));
    // Text in other scripts stays as it is.
    EXPECT_EQ("Caf\xC3\xA9 \xE2\x82\xAC", StringUtil::PrintableText("Caf\xC3\xA9 \xE2\x82\xAC"));
    // This is valid UTF-8, yet it is still replaced, so control characters are caught and not only
    // malformed bytes.
    EXPECT_EQ("?", StringUtil::PrintableText("\xC2\x85"));  // a C1 control character
}

// The first list is searched before the second. A text holding codes of both lists is family 1,
// and a plain platform is 0.
TEST(PartNumberFamily, FirstListThenSecond) {
    EXPECT_EQ(0, PartNumberFamily("KX-" + PlainPlatform() + "-007"));
    EXPECT_EQ(1, PartNumberFamily("KX-" + kxcodes::FamilyOneCodes()[3] + "-007"));
    EXPECT_EQ(2, PartNumberFamily("KX-" + kxcodes::FamilyTwoCodes()[0] + "-007"));
    EXPECT_EQ(1, PartNumberFamily(kxcodes::FamilyTwoCodes()[0] + kxcodes::FamilyOneCodes()[0]));
}

// An override changes the maker tag at once, and clearing it returns to the product's own tag.
// TagWord reads the text as big-endian bytes and pads a short text with spaces, as 0x41422020 for
// "AB" shows.
TEST(KXProductCodes, MakerTagFollowsProductData) {
    ASSERT_TRUE(product::SetOverride("MakerTag", "VREX"));
    EXPECT_EQ(0x56524558u, kxcodes::MakerTag());
    EXPECT_EQ("VREX", kxcodes::MakerTagText());
    product::ClearOverrides();
    EXPECT_EQ(kxcodes::TagWord(product::MakerTag()), kxcodes::MakerTag());
    EXPECT_EQ(0x41422020u, kxcodes::TagWord("AB"));
}
