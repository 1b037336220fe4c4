// Whole update runs of the program against the simulator process and the local static
// server: the device ends on the newest firmware written into its partitions.
#include "tests/kestrix_manager/update/UpdateRunFixture.h"

namespace {

using kxtest::UpdateRunTest;

TEST_F(UpdateRunTest, DeviceOnV1200IsUpdatedToTheNewestAndBootsIt) {
    startSimulator("v3", {"--set", "firmware=v1.2.0.0"});
    sim::servers::UpdateTreeLayout layout;
    layout.releases[0].revisionFolders = 2;
    serveTree(layout);
    oneclick::InstalledFirmware installed;
    EXPECT_EQ(2, run(false, {}, &installed));
    // What the PC records for the device: the installed version and its revisions.
    EXPECT_EQ(installed.version, "1.5.0.0-12000");
    EXPECT_EQ(installed.revision, std::optional<int>(2));

    EXPECT_EQ("v1.5.0.0-12000", connection->firmwareVersion().text);
    const std::vector<uint8_t> readInfo = {0x04, 0x03, 0x28, 0x1F, 0x32, 0x1A};
    std::vector<uint8_t> expected = readInfo;  // the test's own connect
    auto add = [&](std::vector<uint8_t> part) { expected.insert(expected.end(), part.begin(), part.end()); };
    add(readInfo);                                      // cycle 1 reads the device
    add({0x26, 0x26, 0x26});                            // its scratch folders emptied, right before
    add({0x04, 0x09, 0x0A, 0x06});                      // the updater is sent
    add({0x04, 0x19});                                  // the updater runs
    add({0x1F});                                        // planning: features, then one digest per image
    for (int i = 0; i < 4; ++i)
        add({0x2A, 0x19, 0x2B});
    add({0x1C, 0x19, 0x1B, 0x19});                      // conversion and pre-update
    // Second product id with stream flashing: set members are stream-written, the boot
    // stream is uploaded and flashed; each is verified.
    add({0x2C, 0x2D, 0x2A, 0x19, 0x2B});
    add({0x2C, 0x2D, 0x2A, 0x19, 0x2B});
    add({0x09, 0x0A, 0x16, 0x19, 0x2A, 0x19, 0x2B});
    add({0x2C, 0x2D, 0x2A, 0x19, 0x2B});
    add({0x1C, 0x19});                                  // post-update
    add({0x17, 0x18});                                  // leave the updater, reboot
    add(readInfo);                                      // cycle 2: nothing newer
    add({0x04});                                        // the offered firmware runs
    EXPECT_EQ(expected, commandLog());
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ("1.5.0.0-12000", partitionVersion(name)) << name;
    EXPECT_FALSE(kxinfoKept());
}

} // namespace

namespace {

using kxtest::UpdateRunTest;

// v1.1.0.0 gets the newest firmware through the intermediate updater; the run then owes
// the final step: the newest updater is sent, runs its post-update work with the
// device's new version twice, and the firmware boots again.
TEST_F(UpdateRunTest, DeviceBelowV1200TakesTheIntermediateUpdaterAndTheFinalStep) {
    installFirmware("V3", "1.1.0.0");
    startSimulator("v3", {});
    ASSERT_EQ("v1.1.0.0", connection->firmwareVersion().text);
    serveTree();
    EXPECT_EQ(2, run());

    EXPECT_FALSE(oneclick::intermediate_updater_used());
    EXPECT_EQ(1, server->getCount("support/kestrix/updater/1.1.2.0-4297/manifest"));
    EXPECT_EQ(1, server->getCount("support/kestrix/updater/1.7.0.0-6242/manifest"));
    EXPECT_EQ(2u, count(0x06)) << "two updater boots";
    const auto post = requestsOf(0x1C);
    ASSERT_FALSE(post.empty());
    EXPECT_NE(std::string::npos, post.back().find("\"v1.5.0.0-12000\" \"v1.5.0.0-12000\"")) << post.back();
    EXPECT_EQ("v1.5.0.0-12000", connection->firmwareVersion().text);
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
    EXPECT_EQ("1.5.0.0-12000", partitionVersion("kx-app.img"));
}

// Below v1.1.0.0 the device first gets the intermediate firmware of its model's
// intermediate folder, with the matching intermediate updater; the newest comes in a
// later run.
TEST_F(UpdateRunTest, DeviceOnV1003GetsTheIntermediateFirmware) {
    installFirmware("V3", "1.0.0.3");
    startSimulator("v3", {});
    sim::servers::UpdateTreeLayout layout;
    layout.releases = {sim::servers::FirmwareRelease{"1.1.2.0-4297"}, sim::servers::FirmwareRelease{}};
    serveTree(layout);
    EXPECT_EQ(2, run());
    EXPECT_EQ("v1.1.2.0-4297", connection->firmwareVersion().text);
    EXPECT_EQ(1, server->getCount("support/kestrix/updater/1.1.2.0-4297/manifest"));
    stopSimulator();
    EXPECT_EQ("1.1.2.0-4297", partitionVersion("rootfs.img"));
    EXPECT_EQ("firmware", bootOutcome());
}

// v1.0.0.2 installed in a car must be uninstalled first: the device is asked to end its
// connection and nothing is downloaded or sent.
TEST_F(UpdateRunTest, InstalledDeviceOnV1002MustBeUninstalledFirst) {
    installFirmware("V3", "1.0.0.2");
    startSimulator("v3", {"--set", "ecu-state=1"});
    serveTree();
    EXPECT_EQ(-2, run());
    EXPECT_EQ(1u, count(0x05));
    EXPECT_EQ(0u, count(0x06));
    EXPECT_EQ(0u, count(0x26)) << "the device's folders are left alone";
    EXPECT_EQ(0, server->getCount("support/kestrix/" + model() + "/version_v3.txt"));
}

TEST_F(UpdateRunTest, DeviceOnTheNewestIsLeftAlone) {
    installFirmware("V3", "1.5.0.0-12000");
    startSimulator("v3", {});
    serveTree();
    EXPECT_EQ(0, run());
    EXPECT_TRUE(logged("no firmware update necessary"));
    EXPECT_EQ(0u, count(0x06));
    EXPECT_EQ(0u, count(0x26));
    EXPECT_FALSE(kxinfoKept());
}

} // namespace

namespace {

using kxtest::UpdateRunTest;

// V2B: the data2 partition whose check failed while planning and whose stream write
// fails waits for a fresh updater start, then is stream-written and verified.
TEST_F(UpdateRunTest, PostponedData2ImageIsWrittenAfterAnUpdaterRestart) {
    installFirmware("V2B", "1.2.0.0");
    startSimulator("v2b", {"--write-fault", "fail-check=kx-data2.img:1", "--write-fault",
                           "fail-stream=kx-data2.img:1"});
    ASSERT_EQ("V2B", connection->generation());
    serveTree();
    EXPECT_EQ(2, run());
    EXPECT_TRUE(logged("postponing flashing kx-data2.img"));
    EXPECT_TRUE(logged("rebooting updater to stream flash new images"));
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
    for (const auto& name : sim::FirmwareImageSet("V2B"))
        EXPECT_EQ("1.5.0.0-12000", partitionVersion(name)) << name;
}

} // namespace

namespace {

using kxtest::UpdateRunTest;

// A device that cannot be read when the run starts (its cable pulled before the window
// heard of it) ends the run at once: kxinfo.txt keeps what it remembered, nothing is
// downloaded, and the updater is never told an empty version.
TEST_F(UpdateRunTest, DeviceWhoseVersionCannotBeReadEndsTheRunBeforeAnythingIsKeptOrFetched) {
    startSimulator("v3", {"--set", "firmware=v1.2.0.0"});
    serveTree();
    const auto kxinfo = storage / model() / "kxinfo.txt";
    std::filesystem::create_directories(kxinfo.parent_path());
    const std::string remembered = "version=v1.1.0.0\nmodel=" + model() + "\nserial=4660\n";
    std::ofstream(kxinfo) << remembered;
    stopSimulator();
    EXPECT_EQ(-1, run());
    EXPECT_TRUE(logged("invalid device state"));
    EXPECT_EQ(kxtest::TempDir::read(kxinfo), remembered);
    EXPECT_EQ(0, server->getCount("support/kestrix/" + model() + "/version_v3.txt"));
    EXPECT_EQ(0, server->getCount("support/kestrix/updater/version_v3.txt"));
    EXPECT_FALSE(logged("sending updater"));
}

// A version text the program cannot read says nothing about what runs on the device:
// nothing is downloaded and nothing is sent.
TEST_F(UpdateRunTest, UnreadableDeviceVersionFailsTheRun) {
    for (const char* version : {"v", "garbage"}) {
        SCOPED_TRACE(version);
        startSimulator("v3", {"--set", std::string("firmware=") + version}, false);
        sim::servers::UpdateTreeLayout layout;
        layout.model = "KX-XAA-007";
        sim::servers::WriteUpdateTree((temp.path() / "www").string(), layout);
        server = std::make_unique<sim::servers::StaticUpdateServer>((temp.path() / "www").string());
        base = server->baseUrl("support/kestrix/");
        EXPECT_EQ(-1, run());
        EXPECT_TRUE(logged("invalid device state"));
        EXPECT_EQ(0u, count(0x06));
        EXPECT_EQ(0u, count(0x05));
        stopSimulator();
        connection.reset();
        clearLog();
    }
}

} // namespace

namespace {

using kxtest::UpdateRunTest;

// Firmware builds 1.4.0.0-10852 to -11120 take a stand-in updater, which comes back as
// firmware 1.4.0.0-10851 and writes nothing: that run has not installed the firmware it
// was offered, and says another run is needed. The next run, from 1.4.0.0-10851, takes the
// newest updater and installs it.
TEST_F(UpdateRunTest, StandInUpdaterRunAsksForAnotherRunWhichInstallsTheOfferedFirmware) {
    installFirmware("V3", "1.4.0.0-11000");
    startSimulator("v3", {});
    ASSERT_EQ("v1.4.0.0-11000", connection->firmwareVersion().text);
    serveTree();
    EXPECT_EQ(1, run());
    EXPECT_TRUE(logged("fake updater is running"));
    EXPECT_TRUE(logged("the Kestrix runs v1.4.0.0-10851, not the offered firmware 1.5.0.0-12000"));
    EXPECT_EQ(1, server->getCount("support/kestrix/updater/1.4.0.0-10851/manifest"));
    EXPECT_EQ(0u, count(0x16) + count(0x2D)) << "the stand-in updater writes nothing";

    EXPECT_EQ(2, run());
    EXPECT_EQ("v1.5.0.0-12000", connection->firmwareVersion().text);
    EXPECT_EQ(1, server->getCount("support/kestrix/updater/1.7.0.0-6242/manifest"));
    stopSimulator();
    EXPECT_EQ("firmware", bootOutcome());
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ("1.5.0.0-12000", partitionVersion(name)) << name;
}

// "Exit updater mode": an updater is told to boot the firmware; a firmware is only asked
// to end its connection. Either way the answer is 1 and the cancel flag is cleared.
TEST_F(UpdateRunTest, LeavingUpdaterModeOnRequest) {
    installFirmware("V3", "1.5.0.0-12000");
    for (bool inUpdater : {true, false}) {
        SCOPED_TRACE(inUpdater ? "updater" : "firmware");
        startSimulator("v3", {"--set", inUpdater ? "updater-running=true" : "updater-running=false"});
        cancel = true;
        EXPECT_EQ(1, oneclick::dbg_clear_updater(&sink, *connection, connection->transferMode(), cancel));
        EXPECT_FALSE(cancel);
        EXPECT_EQ(inUpdater ? 1u : 0u, count(0x17));
        EXPECT_EQ(inUpdater ? 1u : 0u, count(0x18));
        EXPECT_EQ(inUpdater ? 0u : 1u, count(0x05));
        stopSimulator();
        EXPECT_EQ("firmware", bootOutcome());
        connection.reset();
    }
}

// The program-update flow asks whether the update server answers: both version files
// of the program's channel must.
TEST_F(UpdateRunTest, ReachabilityNeedsBothProgramVersionFiles) {
    sim::servers::UpdateTreeLayout layout;
    www = temp.path() / "www";
    sim::servers::WriteUpdateTree(www.string(), layout);
    server = std::make_unique<sim::servers::StaticUpdateServer>(www.string());
    const std::string programBase = server->baseUrl(layout.programPrefix);
    EXPECT_TRUE(oneclick::test_internet(&sink, programBase));
    std::filesystem::remove(www / layout.programPrefix / "version_mac.txt");
    EXPECT_FALSE(oneclick::test_internet(&sink, programBase));
}

} // namespace
