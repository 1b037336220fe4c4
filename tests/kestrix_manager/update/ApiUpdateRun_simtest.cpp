// A whole firmware check and update through the web API channel, against the simulator
// process, the fake web API and the static server that holds the files the web API
// links to: the device earns its token, the check finds the newer firmware, the update
// fetches the listed files and writes them, and the device boots the new firmware.
#include "kestrix_manager/update/ApiFirmwareChannel.h"

#include "tests/kestrix_manager/update/MemoryUpdateSettings.h"
#include "tests/kestrix_manager/update/UpdateRunFixture.h"
#include "tests/webapi/WebApiFixture.h"

namespace ApiUpdateRun_simtest {

class ApiUpdateRunTest : public kxtest::UpdateRunTest {
protected:
    void SetUp() override {
        kxtest::UpdateRunTest::SetUp();
        web.SetUp();
    }
    void TearDown() override {
        web.TearDown();
        kxtest::UpdateRunTest::TearDown();
    }
    kxtest::WebApiPart web;

    // The tree holds `newest`; the fake web API offers it with links to the tree.
    void offer(const std::string& newest) {
        sim::servers::UpdateTreeLayout layout;
        layout.releases = {sim::servers::FirmwareRelease{newest}};
        serveTree(layout);
        layout.model = connection->partNumber();
        layout.generation = connection->generation();
        web.api.offerFirmware(newest, 0, sim::servers::ApiFetchReply(layout, server->baseUrl()));
    }
    // As the main window does once the device is back.
    void reconnect() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(connection->device()->connect() && connection->getInfo()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The channel's check and update, as the Updates page's workers make them.
    update::CheckAnswer check() {
        update::FirmwareCheckContext context{*connection, settings, cancel, base, false, nullptr};
        return channel->check(context, record);
    }
    int update(oneclick::InstalledFirmware* installed = nullptr) {
        update::FirmwareUpdateContext context{*connection, settings, &sink, cancel, base, storage, false, false, record, {}};
        const int result = channel->update(context);
        if (installed)
            *installed = context.installed;
        return result;
    }
    std::vector<std::string> apiRequests() {
        std::vector<std::string> lines;
        for (const auto& r : web.api.requests())
            lines.push_back(r.method + " " + r.path);
        return lines;
    }

    kxtest::MemoryUpdateSettings settings;
    const std::shared_ptr<update::FirmwareChannel> channel = update::MakeApiFirmwareChannel();
    update::FirmwareCheckRecord record;
};

TEST_F(ApiUpdateRunTest, DeviceIsCheckedAndUpdatedThroughTheWebApiAndBootsTheNewFirmware) {
    installFirmware("V3", "1.5.0.0-12000");
    startSimulator("v3", {"--set", "firmware=v1.5.0.0-12000"});
    offer("1.6.0.0-13000");

    ASSERT_EQ(check(), update::CheckAnswer::Answered);
    EXPECT_EQ(record.result, 1);
    EXPECT_EQ(record.found.text, "1.6.0.0-13000");
    EXPECT_EQ(update(), 2);

    // The page connects again after an update; the next check finds the device current.
    reconnect();
    EXPECT_EQ(connection->firmwareVersion().text, "v1.6.0.0-13000");
    ASSERT_EQ(check(), update::CheckAnswer::Answered);
    EXPECT_EQ(record.result, 0);

    const std::vector<std::string> session = {"PATCH api/v1/installs", "GET api/v1/challenge", "PATCH api/v1/kestrixs"};
    std::vector<std::string> expected = session;
    expected.push_back("POST api/v1/firmware/update_check");
    expected.push_back("POST api/v1/firmware/update_fetch");
    expected.insert(expected.end(), session.begin(), session.end());
    expected.push_back("POST api/v1/firmware/update_check");
    EXPECT_EQ(apiRequests(), expected);
    // The files came from the links, each once.
    const std::string release = "support/kestrix/" + model() + "/1.6.0.0-13000/";
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ(server->getCount(release + name), 1) << name;
    EXPECT_EQ(server->getCount("support/kestrix/" + model() + "/version_v3.txt"), 0);

    stopSimulator();
    EXPECT_EQ(bootOutcome(), "firmware");
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ(partitionVersion(name), "1.6.0.0-13000") << name;
}

// A device on a build that the static links would give the stand-in updater gets the
// newest, real updater through the web API: its partitions are written and it boots the
// offered firmware (not left in its updater with a success reported).
TEST_F(ApiUpdateRunTest, DeviceOnAStandInUpdaterBuildIsWrittenByTheRealUpdater) {
    installFirmware("V3", "1.4.0.0-11000");
    startSimulator("v3", {});
    ASSERT_EQ(connection->firmwareVersion().text, "v1.4.0.0-11000");
    offer("1.5.0.0-12000");
    ASSERT_EQ(check(), update::CheckAnswer::Answered);
    ASSERT_EQ(record.result, 1);
    oneclick::InstalledFirmware installed;
    EXPECT_EQ(update(&installed), 2);
    EXPECT_EQ(installed.version, "1.5.0.0-12000");
    stopSimulator();
    EXPECT_EQ(bootOutcome(), "firmware");
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ(partitionVersion(name), "1.5.0.0-12000") << name;
}

TEST_F(ApiUpdateRunTest, ALinkedFileThatArrivesChangedLeavesTheDeviceUntouched) {
    installFirmware("V3", "1.5.0.0-12000");
    startSimulator("v3", {"--set", "firmware=v1.5.0.0-12000"});
    offer("1.6.0.0-13000");
    ASSERT_EQ(check(), update::CheckAnswer::Answered);
    const size_t commandsBefore = commandLog().size();

    sim::servers::PathFaults corrupt;
    corrupt.corruptFirstGets = 1;
    server->setFaults("support/kestrix/" + model() + "/1.6.0.0-13000/" + sim::FirmwareImageSet("V3").back(), corrupt);
    EXPECT_EQ(update(), update::kChannelNotUsed);
    // Only the device information was read again; nothing was deleted, sent or written.
    const std::vector<uint8_t> commands = commandLog();
    EXPECT_EQ(std::vector<uint8_t>(commands.begin() + static_cast<long>(commandsBefore), commands.end()),
              (std::vector<uint8_t>{0x04, 0x03, 0x28, 0x1F, 0x32, 0x1A}));
    stopSimulator();
    EXPECT_EQ(bootOutcome(), "firmware");
    for (const auto& name : sim::FirmwareImageSet("V3"))
        EXPECT_EQ(partitionVersion(name), "1.5.0.0-12000") << name;
}

}  // namespace ApiUpdateRun_simtest
