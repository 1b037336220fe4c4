// A whole firmware check and update through the web API channel, against the simulator
// process, the fake web API and the static server that holds the files the web API
// links to: the device earns its token, the check finds the newer firmware, the update
// fetches the listed files and writes them, and the device boots the new firmware.
#include "kestrix_manager/update/ApiFirmwareChannel.h"

#include "Util/KeptName.h"
#include "Util/Md5.h"
#include "kestrix_manager/device/DeviceInfoText.h"
#include "tests/kestrix_manager/update/MemoryUpdateSettings.h"
#include "tests/kestrix_manager/update/UpdateRunFixture.h"
#include "tests/support/PartFileSweepCases.h"
#include "tests/support/SyscallTracer.h"
#include "tests/webapi/WebApiFixture.h"
#include "usb/LinkLog.h"

#include <map>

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

// The calls that name `what`, in the order traced.
std::vector<std::string> CallsNaming(const std::vector<std::string>& lines, const std::string& what) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.find(what) != std::string::npos)
            out.push_back(line);
    return out;
}

// A first-generation board keeps the user's dumps in "dump/", which an update empties;
// one that answers the web API's challenges is updated through it. Each dump is on the
// PC, synced, before anything of "dump/" goes, under a name no sweep takes; only what
// the device still holds as kept is deleted from it: a dump rewritten (at the same size)
// after it was kept stays. The dumps folder's sweep takes only a killed copy's leftover.
TEST_F(ApiUpdateRunTest, AV2DevicesDumpsAreKeptBeforeTheWebApiUpdateEmptiesTheirFolder) {
    const std::string partNamed = kxtest::PartFileNameOf(kxtest::GoneProcessId(), "456", "5");
    const std::map<std::string, std::string> dumps{
        {"rom.bin", std::string(70000, 'R')},
        {"same.rom", "AAAAAAAAAAAAAAAA"},
        {"empty.rom", ""},
        {partNamed, "a dump named as an unfinished file"},
    };
    const std::string rewritten = "BBBBBBBBBBBBBBBB";
    const std::filesystem::path files = temp.path() / "device";
    for (const auto& [name, bytes] : dumps)
        temp.write("device/dump/" + name, bytes);
    installFirmware("V2", "1.5.0.0-12000");
    startSimulator("v2", {"--files", files.string(), "--set", "firmware=v1.5.0.0-12000", "--set", "board-type=2",
                          "--set", "settings-version=10", "--set", "features=0x590", "--set",
                          "original-serial=0x67112345"});
    ASSERT_EQ(connection->generation(), "V2");
    const std::filesystem::path kept = storage / "dumps" / FormatDeviceIdString(connection->settings());
    const auto cases = kxtest::PartFileSweepCases();
    ASSERT_NO_FATAL_FAILURE(kxtest::WriteSweepCases(kept, cases));
    offer("1.6.0.0-13000");
    ASSERT_EQ(check(), update::CheckAnswer::Answered);
    ASSERT_EQ(record.result, 1);

    // The device rewrites one dump once it is kept, before the folder is emptied.
    usb::SetLinkLog([&](const std::string& line) {
        if (line.rfind("kept the device file dump/same.rom ", 0) == 0)
            std::ofstream(files / "dump/same.rom", std::ios::binary | std::ios::trunc) << rewritten;
    });
    std::vector<std::string> calls;
    {
        kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(), {"fsync,renameat2,renameat,rename"});
        ASSERT_TRUE(tracer.attached());
        EXPECT_EQ(update(), 2);
        tracer.stop();
        calls = tracer.lines();
    }
    usb::SetLinkLog(nullptr);

    // Every dump once on the PC, whole, under a name no sweep takes.
    std::map<std::string, std::string> onPC;
    for (const auto& entry : std::filesystem::directory_iterator(kept))
        if (entry.is_regular_file())
            onPC[entry.path().filename().string()] = kxtest::TempDir::read(entry.path());
    for (const auto& [name, bytes] : dumps) {
        std::vector<std::string> holding;
        for (const auto& [file, held] : onPC)
            if ((file == name || util::IsKeptNameOf(name, file)) && held == bytes)
                holding.push_back(file);
        ASSERT_EQ(holding.size(), 1u) << name << " is not on the PC once, whole";
        EXPECT_FALSE(util::IsPartFileName(holding.front())) << holding.front();
        // Its bytes were synced before they took the name, and the name before the
        // device's copy could go.
        const auto renames = CallsNaming(calls, "\"" + holding.front() + "\"");
        ASSERT_EQ(renames.size(), 1u) << holding.front();
        const std::size_t from = renames.front().find("\".kxpart-") + 1;
        const std::string part = renames.front().substr(from, renames.front().find('"', from) - from);
        const auto order = CallsNaming(calls, part);
        ASSERT_GE(order.size(), 2u) << part;
        EXPECT_EQ(order.front().rfind("fsync(", 0), 0u) << "not synced before it was named: " << order.front();
    }
    // The folder's names were synced after the last of them was made.
    std::size_t lastRename = 0, lastFolderSync = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("rename", 0) == 0 && calls[i].find(kept.string() + ">") != std::string::npos)
            lastRename = i + 1;
        if (calls[i].rfind("fsync(", 0) == 0 && calls[i].find(kept.string() + ">)") != std::string::npos)
            lastFolderSync = i + 1;
    }
    EXPECT_GT(lastFolderSync, lastRename) << "the dumps folder was not synced after its last name was made";
    kxtest::ExpectSweptAsCases(kept, cases);

    // The device lost every dump it held as kept, and kept the one rewritten since.
    std::map<std::string, std::string> onDevice;
    for (const auto& entry : std::filesystem::directory_iterator(files / "dump"))
        onDevice[entry.path().filename().string()] = kxtest::TempDir::read(entry.path());
    EXPECT_EQ(onDevice, (std::map<std::string, std::string>{{"same.rom", rewritten}}));
}

}  // namespace ApiUpdateRun_simtest
