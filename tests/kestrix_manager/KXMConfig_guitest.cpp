/*
 * Tests the configuration helpers against a wxFileConfig whose file sits in a temporary directory.
 * Install writes the file's text and hands the new config to InstallConfig, and TearDown installs
 * none, so no config outlives a test. The tests then call the Read, Write, DeleteGroup and Flush
 * helpers and check the returned values or the file text read back by OnDisk.
 */
#include "kestrix_manager/KXMConfig.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/fileconf.h>

#include <atomic>
#include <thread>

namespace {

class ConfigTest : public kxtest::GuiTest {
protected:
    kxtest::TempDir dir;
    std::string file = (dir / "KXMSettings.cfg").string();

    void Install(const std::string& contents) {
        dir.write("KXMSettings.cfg", contents);
        InstallConfig(std::make_unique<wxFileConfig>("KXM", "Vrex Tuning", wxString::FromUTF8(file), wxEmptyString,
                                                     wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH));
    }
    std::string OnDisk() { return kxtest::TempDir::read(file); }
    // InstallConfig(nullptr) runs before the base teardown, so the installed config is released
    // while the temporary directory still exists.
    void TearDown() override {
        InstallConfig(nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(ConfigTest, ReadsGiveTheDefaultForMissingOrMalformedValues) {
    // "640 " still reads as 640, but "640px" gives the default 460. 4294967296 is too large for a
    // 32-bit int, so it also gives the default. -12 is kept.
    Install("[KXM]\nWidth=640 \nHeight=640px\nX=4294967296\nY=-12\n[Manage]\nAutoConnect=true\nShown=0\n");
    EXPECT_EQ(ReadConfigInt("/KXM/Width", 500), 640);
    EXPECT_EQ(ReadConfigInt("/KXM/Height", 460), 460);
    EXPECT_EQ(ReadConfigInt("/KXM/X", -1), -1);
    EXPECT_EQ(ReadConfigInt("/KXM/Y", -1), -12);
    EXPECT_EQ(ReadConfigInt("/KXM/Missing", 7), 7);
    // "true" is not read as a bool value, so each read returns its own default, while "0" reads as
    // false.
    EXPECT_TRUE(ReadConfigBool("/Manage/AutoConnect", true));
    EXPECT_FALSE(ReadConfigBool("/Manage/AutoConnect", false));
    EXPECT_FALSE(ReadConfigBool("/Manage/Shown", true));
    EXPECT_EQ(ReadConfigString("/Manage/Missing", "dflt"), "dflt");
    ConfigFlush();
    // A read that returns its default adds no key, so the flushed file has no "Missing".
    EXPECT_EQ(OnDisk().find("Missing"), std::string::npos);  // defaults are never written
}

TEST_F(ConfigTest, WritesReachTheFileAtFlush) {
    Install("");
    EXPECT_TRUE(WriteConfigBool("/Manage/AutoConnect", false));
    EXPECT_TRUE(WriteConfigInt("/KXM/Width", 812));
    EXPECT_TRUE(WriteConfigString("/Updates/WhenNewFirmwareIsAvailable", "prompt"));
    EXPECT_TRUE(WriteConfigString("/Globals/AppStoragePath", wxString::FromUTF8("/home/ü/KXManager")));
    EXPECT_FALSE(ReadConfigBool("/Manage/AutoConnect", true));
    // Writes stay in memory until ConfigFlush, and the deleted group never reaches the file.
    EXPECT_EQ(OnDisk(), "");  // memory only until the flush
    EXPECT_TRUE(ConfigDeleteGroup("/Globals"));
    EXPECT_TRUE(ConfigFlush());
    std::string disk = OnDisk();
    EXPECT_NE(disk.find("[Manage]\nAutoConnect=0\n"), std::string::npos) << disk;
    EXPECT_NE(disk.find("Width=812"), std::string::npos);
    EXPECT_NE(disk.find("WhenNewFirmwareIsAvailable=prompt"), std::string::npos);
    EXPECT_EQ(disk.find("Globals"), std::string::npos);
}

TEST_F(ConfigTest, StringsExpandEnvironmentReferences) {
    setenv("KX_TEST_TEMP", "/tmp/kx", 1);
    // The C++ literal puts two backslashes in the file, and the read gives one back. An unset
    // variable is left as written.
    Install("[Manage]\nMapsLocation=%KX_TEST_TEMP%\\\\x\nOther=%KX_NOT_SET_ANYWHERE%/y\n");
    EXPECT_EQ(ReadConfigString("/Manage/MapsLocation", ""), "/tmp/kx\\x");
    EXPECT_EQ(ReadConfigString("/Manage/Other", ""), "%KX_NOT_SET_ANYWHERE%/y");
    // A default value is expanded too, in the ${} form as well.
    EXPECT_EQ(ReadConfigString("/Manage/Missing", "${KX_TEST_TEMP}/d"), "/tmp/kx/d");
    unsetenv("KX_TEST_TEMP");
}

TEST_F(ConfigTest, KeysThatWouldReachAnotherGroupAreRefused) {
    Install("[Globals]\nSecret=1\n");
    // A ".." segment is refused by writes, group deletes and reads, so the existing value 1 is
    // untouched.
    EXPECT_FALSE(WriteConfigInt("/Updates/../Globals/Secret", 5));
    EXPECT_FALSE(ConfigDeleteGroup("/Updates/.."));
    EXPECT_EQ(ReadConfigInt("/Updates/../Globals/Secret", 9), 9);
    EXPECT_EQ(ReadConfigInt("/Globals/Secret", 9), 1);
}

TEST_F(ConfigTest, WithoutAConfigurationReadsGiveDefaultsAndWritesNothing) {
    InstallConfig(nullptr);
    EXPECT_EQ(ReadConfigInt("/KXM/Width", 500), 500);
    EXPECT_EQ(ReadConfigString("/Globals/AppStoragePath", ""), "");
    EXPECT_FALSE(WriteConfigInt("/KXM/Width", 1));
    EXPECT_FALSE(ConfigFlush());
    // Reads and writes with no config installed must not create a global one.
    EXPECT_EQ(wxConfigBase::Get(false), nullptr);  // none was made on demand
}

TEST_F(ConfigTest, WorkersAndTheGuiThreadMayUseItAtOnce) {
    Install("");
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    // Each of the eight workers writes its own key, and all of them share /Globals/Shared.
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t, &stop] {
            std::string key = "/Updates/Worker" + std::to_string(t);
            for (int i = 0; i < 2000 && !stop; ++i) {
                WriteConfigInt(key.c_str(), i);
                EXPECT_EQ(ReadConfigInt(key.c_str(), -1), i);
                WriteConfigString("/Globals/Shared", wxString::Format("%d-%d", t, i));
                ReadConfigString("/Globals/Shared", "");
            }
        });
    }
    for (int i = 0; i < 500; ++i)
        ReadConfigBool("/Manage/AutoConnect", true);
    for (auto& w : workers)
        w.join();
    // Each worker's last write, i = 1999, must be what remains after join.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(ReadConfigInt(("/Updates/Worker" + std::to_string(t)).c_str(), -1), 1999);
}

} // namespace
