/*
 * Checks the simulator's profile pieces against what the host reads. The settings record is
 * archived at every class version from 0 to 10 and decoded by the host's DeviceSettings reader.
 * Built-in profiles are looked up and text settings applied to them, and the handshake tag is
 * checked inside its JSON text. Fields absent at an older class version read back as the host's
 * defaults.
 */
#include "sim/Handshake.h"
#include "sim/SimProfile.h"
#include "usb/records/RecordArchive.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

// Every class version the device may report reads back as the host reads it.
TEST(SimProfile, SettingsArchiveReadsBackAtEveryClassVersion) {
    sim::SettingsRecord r;
    r.platformCode = 2;
    r.regionCode = 2;
    r.deviceType = 3;
    r.serial = 0x12345;
    r.ecuInstallState = 4;
    r.vehicleId = "VEH";
    r.language = "de";
    r.platformText = "";
    r.boardType = 2;
    r.originalSerial = 0xCAFE0001;
    r.transInstallState = 1;
    r.transmissionId = "TCM";
    r.features = 1;
    // Each field is expected only from the version that adds it: language from 1, board type from
    // 6, original serial from 8, transmission fields from 9 and features from 10. Before that the
    // reader gives en, -1 or ? instead.
    for (int v = 0; v <= 10; ++v) {
        SCOPED_TRACE(v);
        r.classVersion = v;
        const auto bytes = sim::WriteSettingsArchive(r);
        kx::DeviceSettings s;
        ASSERT_NO_THROW(usb::archive::ReadArchive(bytes, s));
        // regionCode 2 is expected back as the region text JP at every version.
        EXPECT_EQ(s.region, "JP");
        EXPECT_EQ(s.deviceType, 3);
        EXPECT_EQ(s.serial, 0x12345u);
        EXPECT_EQ(s.ecuInstallState, 4);
        EXPECT_EQ(s.vehicleId, "VEH");
        EXPECT_EQ(s.language, v >= 1 ? "de" : "en");
        EXPECT_EQ(s.boardType, v >= 6 ? 2 : -1);
        EXPECT_EQ(s.transmissionId, v >= 9 ? "TCM" : "?");
        EXPECT_EQ(s.transInstallState, v >= 9 ? 1 : -1);
        EXPECT_EQ(s.features, v >= 10 ? 1 : -1);
        if (v >= 8)
            EXPECT_EQ(s.originalSerial, 0xCAFE0001u);
        else
            EXPECT_EQ(s.originalSerial, kx::DeriveOriginalSerial(s));
    }
}

TEST(SimProfile, BuiltInProfilesAndSettings) {
    for (const auto& name : sim::BuiltInProfileNames())
        EXPECT_TRUE(sim::BuiltInProfile(name).has_value()) << name;
    EXPECT_FALSE(sim::BuiltInProfile("nonsense").has_value());

    auto v3 = *sim::BuiltInProfile("v3");
    auto updater = *sim::BuiltInProfile("updater");
    EXPECT_EQ(v3.settings.boardType, 2);
    EXPECT_TRUE(v3.features & 0x400);
    EXPECT_TRUE(updater.updaterRunning);
    EXPECT_EQ(updater.currentVersion()[0], 'u');
    EXPECT_NE(sim::BuiltInProfile("v2")->productId, v3.productId);

    std::string error;
    // The value's backslash-n escape becomes a real newline.
    EXPECT_TRUE(sim::ApplySetting(v3, "info-text", "a\\nb", &error));
    EXPECT_EQ(v3.infoText, "a\nb");
    // Negative entries are accepted in a status ramp.
    EXPECT_TRUE(sim::ApplySetting(v3, "status-ramp", "10,-3,100"));
    EXPECT_EQ(v3.statusRamp, (std::vector<int>{10, -3, 100}));
    // pid accepts a hex value with the 0x prefix.
    EXPECT_TRUE(sim::ApplySetting(v3, "pid", "0x0002"));
    EXPECT_EQ(v3.productId, 2);

    const auto before = v3.statusRamp;
    EXPECT_FALSE(sim::ApplySetting(v3, "status-ramp", "10,,x", &error));
    // A malformed ramp is refused as a whole and leaves the earlier ramp unchanged.
    EXPECT_EQ(v3.statusRamp, before);
    // 11 is one past the highest class version the loop above reads back.
    EXPECT_FALSE(sim::ApplySetting(v3, "settings-version", "11", &error));
    EXPECT_FALSE(sim::ApplySetting(v3, "no-such-key", "1", &error));
    EXPECT_NE(error.find("no-such-key"), std::string::npos);
}

TEST(SimProfile, HandshakeIsAJsonObjectWithAKeyedTag) {
    const std::string challenge = "0123456789abcdef0123456789abcdef";
    const std::string tag = sim::HandshakeTag(challenge);
    // The tag is 64 characters long and changes when a single character of the challenge changes.
    EXPECT_EQ(tag.size(), 64u);
    EXPECT_NE(tag, sim::HandshakeTag("0123456789abcdef0123456789abcdee"));

    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string text = sim::HandshakeText(challenge, 0x67112345, "rev-A");
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors));
    EXPECT_EQ(root["challenge"].asString(), challenge);
    EXPECT_EQ(root["tag"].asString(), tag);
    // The serial 0x67112345 is written as the hex digits 67112345 in a string, without the prefix.
    EXPECT_EQ(root["serial"].asString(), "67112345");
    EXPECT_EQ(root["comms_version"].asInt(), 1);
    EXPECT_EQ(root["kestrix"]["board_revision"].asString(), "rev-A");
}

} // namespace
