// The texts the reports are made of, and this PC's derived identity.
#include "data_collection/DeviceReportBuilder.h"
#include "data_collection/DeviceTexts.h"
#include "data_collection/MachineGuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace DataCollection_test {

using namespace kxm_data_collection;

// FormatOriginalSerial writes eight lowercase hex digits, so 0x12ab becomes "000012ab".
// KnownTextOrEmpty clears only the exact text "?". Both manufacturer texts fall back to
// "Undetermined" when the device gives none and "ZZZ" is passed.
TEST(DeviceTexts, SerialUnknownTextsAndMakes) {
    kx::DeviceSettings s;
    s.originalSerial = 0x12ab;
    EXPECT_EQ(FormatOriginalSerial(s), "000012ab");
    s.originalSerial = 0xABCDEF01;
    EXPECT_EQ(FormatOriginalSerial(s), "abcdef01");
    EXPECT_EQ(KnownTextOrEmpty("?"), "");
    EXPECT_EQ(KnownTextOrEmpty("??"), "??");
    // The device's own text wins over the platform's make.
    EXPECT_EQ(VehicleManufacturerText("Make", "XAA"), "Make");
    EXPECT_EQ(DeviceManufacturerText("Maker", "XAA"), "Maker");
    EXPECT_EQ(VehicleManufacturerText("", "ZZZ"), "Undetermined");
    EXPECT_EQ(DeviceManufacturerText("", "ZZZ"), "Undetermined");
}

// The report is filled from the source values. The vehicle "?" is unknown, so it becomes empty.
// With board type 1, serial 0x7ABCDEF keeps its low 24 bits, 0xABCDEF. The leading 'v' is dropped
// from the firmware text. An ECU map name sets using_ecu_ots, and with no device maker text the
// maker is "Undetermined".
TEST(DeviceReportBuilder, FillsEveryMemberFromTheConnectionsValues) {
    DeviceReportSource src;
    src.settings.originalSerial = 0x12ab;
    src.settings.serial = 0x7ABCDEF;
    src.settings.boardType = 1;
    src.deviceIdString = "ID-1";
    src.partNumber = "KX-XAA-001";
    src.vehicleName = "?";
    src.transmissionName = "T8";
    src.ecuInstallState = "installed";
    src.transInstallState = "none";
    src.firmwareVersionText = "v1.4.0.0";
    src.ecuMapName = "Stage 1";
    src.infoString1 = "Make";
    src.boardRevision = "rev-A";
    // The stale value proves the builder overwrites the member rather than keeping it.
    webapi::DeviceReport r;
    r.vehicle = "stale";
    BuildDeviceReport(r, src);
    EXPECT_EQ(r.original_serial, "000012ab");
    EXPECT_EQ(r.serial_sticker, "ID-1");
    EXPECT_EQ(r.user_serial_number, 0xABCDEF);
    EXPECT_EQ(r.part_number, "KX-XAA-001");
    EXPECT_EQ(r.vehicle, "");
    EXPECT_EQ(r.transmission, "T8");
    EXPECT_EQ(r.ecu_install_state, "installed");
    EXPECT_EQ(r.trans_install_state, "none");
    EXPECT_EQ(r.active_fw_version, "1.4.0.0");
    EXPECT_TRUE(r.using_ecu_ots);
    EXPECT_FALSE(r.using_trans_ots);
    EXPECT_EQ(r.ots_ecu_map_name, "Stage 1");
    EXPECT_EQ(r.vehicle_manufacturer, "Make");
    EXPECT_EQ(r.kx_manufacturer, "Undetermined");
    EXPECT_EQ(r.board_revision, "rev-A");

    // Settings type 2 masks the user serial to 17 bits; an empty version stays empty.
    src.settings.boardType = 2;
    src.firmwareVersionText.clear();
    BuildDeviceReport(r, src);
    EXPECT_EQ(r.user_serial_number, 0x1CDEF);
    EXPECT_EQ(r.active_fw_version, "");
}

// The input must be exactly 32 hex digits, and a trailing newline is dropped first. Empty, short,
// non-hex or 33-digit input is refused. The result has the shape of a lowercase version-4 UUID,
// changes when the input changes and does not contain the raw id's first 16 digits.
TEST(MachineGuid, DerivedForThisProgramNeverTheRawId) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    std::string a, b, c;
    ASSERT_TRUE(DeriveMachineGuid(id + "\n", a));
    ASSERT_TRUE(DeriveMachineGuid(id, b));
    EXPECT_EQ(a, b);  // stable for the PC
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << a;
    std::string plain = a;
    // The dashes are removed so that raw digits split across a dash would still be found.
    plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
    EXPECT_EQ(plain.find("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(DeriveMachineGuid("1123456789abcdef0123456789abcdef", c));
    EXPECT_NE(a, c);
    for (const char* bad : {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"})
        EXPECT_FALSE(DeriveMachineGuid(bad, c)) << bad;

    bool found = false;
    std::string guid;
    // Whatever this PC holds, found must be true exactly when a GUID text came back.
    GetMachineGuid(found, guid);
    EXPECT_EQ(found, !guid.empty());
}

}  // namespace DataCollection_test
