// kxinfo.txt: what it keeps across the updater's reboots and what a damaged or foreign
// one makes of the device's firmware.
#include "kestrix_manager/update/KxInfo.h"
#include "kestrix_manager/update/UpdaterModeVersion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class KxInfo : public ::testing::Test {
protected:
    void write(const std::string& text) {
        std::ofstream(temp.path() / "kxinfo.txt", std::ios::binary) << text;
    }
    bool exists() { return std::filesystem::exists(temp.path() / "kxinfo.txt"); }

    kxtest::TempDir temp;
    FirmwareVersion version;
    std::string model;
    int32_t serial = -7;
};

TEST_F(KxInfo, WhatIsSavedReadsBack) {
    ASSERT_TRUE(kx_funcs::save_kxinfo(temp.path(), FirmwareVersion("v1.2.0.0-77"), "P-1234", 0x345678));
    ASSERT_TRUE(kx_funcs::load_kxinfo(temp.path(), version, model, serial));
    EXPECT_EQ("v1.2.0.0-77", version.text);
    EXPECT_EQ("P-1234", model);
    EXPECT_EQ(0x345678, serial);

    // A line is cut at 255 characters, its line end with it: a model too long for its
    // line runs into the serial line, and the record then reads as no record at all.
    ASSERT_TRUE(kx_funcs::save_kxinfo(temp.path(), FirmwareVersion("v1.2.0.0"), std::string(400, 'M'), 5));
    EXPECT_EQ(17u + 255u + 9u, std::filesystem::file_size(temp.path() / "kxinfo.txt"));
    EXPECT_FALSE(kx_funcs::load_kxinfo(temp.path(), version, model, serial));

    kx_funcs::remove_kxinfo(temp.path());
    EXPECT_FALSE(exists());
    kx_funcs::remove_kxinfo(temp.path());  // a missing file is no error
}

TEST_F(KxInfo, DamagedFilesAreNotBelieved) {
    static const char kWithNul[] = "version=v1.2.0.0\nmodel=P\n\0serial=5\n";
    const std::string bad[] = {
        "",                                               // empty
        "version=x1.2\nmodel=P\nserial=5\n",              // version not valid
        "version=v1.2.0.0\nserial=5\n",                   // no model
        "version=v1.2.0.0\nmodel=P=Q\nserial=5\n",        // a value holding "=" is missing
        "version=v1.2.0.0\nmodel=P\nserial=\n",           // serial without digits
        "version=v1.2.0.0\nmodel=P\nserial=abc\n",
        std::string(kWithNul, sizeof kWithNul - 1),  // read up to the NUL: no serial
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_FALSE(kx_funcs::load_kxinfo(temp.path(), version, model, serial));
    }
    write("version=v1.2.0.0\r\nmodel=P\r\nserial=12x\r\nmodel=Q\r\n");  // CRs dropped, last wins
    ASSERT_TRUE(kx_funcs::load_kxinfo(temp.path(), version, model, serial));
    EXPECT_EQ("Q", model);
    EXPECT_EQ(12, serial);
}

TEST_F(KxInfo, SerialIsTheMaskedDeviceId) {
    kx::DeviceSettings s;
    s.serial = 0x12345678;
    EXPECT_EQ(0x345678, update::kxinfo_serial(s));
    s.boardType = 2;
    EXPECT_EQ(0x5678, update::kxinfo_serial(s));
}

// In updater mode the remembered firmware counts only for the same model and serial;
// otherwise the file goes and the updater's version decides.
TEST_F(KxInfo, FirmwareBehindTheUpdater) {
    ASSERT_TRUE(kx_funcs::save_kxinfo(temp.path(), FirmwareVersion("v1.1.0.0"), "P", 42));
    EXPECT_EQ("v1.1.0.0", update::firmware_behind_updater(temp.path(), FirmwareVersion("u1.5.0.0"), "P", 42).text);
    EXPECT_TRUE(exists());

    const struct {
        const char* updater;
        const char* taken;
    } cases[] = {
        {"u1.1.2.0-4297", "v1.0.0.3"},
        {"u1.1.2.0-4298", "v1.1.2.0-4297"},
        {"u1.3.1.0-8458", "v1.1.2.0-4297"},
        {"u1.3.1.0-8459", "v1.2.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updater);
        ASSERT_TRUE(kx_funcs::save_kxinfo(temp.path(), FirmwareVersion("v1.1.0.0"), "P", 42));
        // Another serial: not this device's record.
        EXPECT_EQ(c.taken, update::firmware_behind_updater(temp.path(), FirmwareVersion(c.updater), "P", 43).text);
        EXPECT_FALSE(exists());
        // No record at all.
        EXPECT_EQ(c.taken, update::firmware_behind_updater(temp.path(), FirmwareVersion(c.updater), "P", 42).text);
    }
    ASSERT_TRUE(kx_funcs::save_kxinfo(temp.path(), FirmwareVersion("v1.1.0.0"), "Q", 42));
    EXPECT_EQ("v1.2.0.0", update::firmware_behind_updater(temp.path(), FirmwareVersion("u1.5.0.0"), "P", 42).text);
    EXPECT_FALSE(exists());
}

} // namespace
