// The Updates page's check and update workers without windows: what they ask, in
// which order, and exactly which events they post, against a simulated Kestrix and a
// local static update server.
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/update/DeviceDumpCopy.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/FirmwareUpdateWorker.h"
#include "kestrix_manager/update/StaticFirmwareChannel.h"
#include "kestrix_manager/update/StaticUpdateBase.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/UpdateTree.h"
#include "sim/VirtualFileSystem.h"
#include "tests/kestrix_manager/device/KXConnectionSim.h"
#include "tests/kestrix_manager/ProgramChannel.h"
#include "tests/kestrix_manager/update/UpdateWorkerFakes.h"
#include "Util/KeptName.h"
#include "Util/Md5.h"
#include "Util/PartFile.h"
#include "Util/ProductData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

namespace kxtest {
namespace {

using update::CheckAnswer;
using update::WorkerEvent;

class FirmwareWorkers : public ConnectionSimTest {
protected:
    void SetUp() override {
        ConnectionSimTest::SetUp();
        product::SetOverride("ReleaseNotesHost", "127.0.0.1:1");  // nothing answers there
    }
    void TearDown() override {
        product::ClearOverrides();
        ConnectionSimTest::TearDown();
    }

    // A V3 device running `firmware`, its information read.
    void connect(const std::string& firmware = "v1.2.0.0") {
        auto profile = Profile("v3");
        profile.firmwareVersion = firmware;
        makeDevice(profile);
        ASSERT_TRUE(connection->getInfo());
    }

    // The static tree served locally (by default the simulated Kestrix's own: its model
    // and its release-notes page); settings point there.
    void serve(sim::servers::UpdateTreeLayout layout = {}) {
        sim::servers::WriteUpdateTree(tree.str(), layout);
        server = std::make_unique<sim::servers::StaticUpdateServer>(tree.str());
        settings.values["/Updates/UseAlternateUpdateURL"] = "1";
        settings.values["/Updates/AlternateUpdateURL"] = server->baseUrl("support/kestrix");
    }

    void check(update::FirmwareChannels channels, bool force = false) {
        update::FirmwareCheckJob job{*connection, settings, events, cancel, checkRunning,
                                     force,       record,   notes,  channels};
        update::RunFirmwareCheck(job);
    }
    void runUpdate(update::FirmwareChannels channels, std::function<void(std::chrono::milliseconds)> sleep = {}) {
        update::FirmwareUpdateJob job{*connection, settings, events, nullptr, cancel,   temp.path(), false,
                                      false,       record,   channels, sleep ? sleep : [](std::chrono::milliseconds) {}};
        update::RunFirmwareUpdate(job);
    }

    MemorySettings settings;
    RecordingWorkerEvents events;
    std::atomic<bool> cancel{false};
    std::atomic<bool> checkRunning{false};
    update::FirmwareCheckRecord record;
    update::ReleaseNotesStore notes;
    TempDir tree;
    std::unique_ptr<sim::servers::StaticUpdateServer> server;
};

std::vector<PostedEvent> CheckEnd(const std::string& text, int result) {
    return {{WorkerEvent::EndBusy, "", -1}, {WorkerEvent::CheckFinished, text, result}};
}

TEST_F(FirmwareWorkers, OfflineCheckAsksNoChannelAndReportsNoResult) {
    connect();
    settings.values["/Globals/Offline"] = "1";
    auto channel = std::make_shared<ScriptedChannel>();
    check({channel});
    EXPECT_EQ(channel->checks, 0);
    EXPECT_EQ(events.events(), CheckEnd("", -1));
    EXPECT_FALSE(checkRunning.load());
    EXPECT_TRUE(logged("offline; firmware updates need a connection to the update server"));
}

TEST_F(FirmwareWorkers, CancelEndsTheCheckWithOneEndAndMinusTwo) {
    connect();
    // At a channel's cancel check point, and after a transfer that Cancel cut short.
    for (bool atCheckPoint : {true, false}) {
        SCOPED_TRACE(atCheckPoint ? "check point" : "cut transfer");
        events.clear();
        auto first = std::make_shared<ScriptedChannel>();
        first->onCheck = [&](update::FirmwareCheckContext& c, update::FirmwareCheckRecord& r) {
            c.cancel.store(true);
            if (atCheckPoint && c.cancelled())
                return CheckAnswer::Cancelled;
            r.result = -1;
            return CheckAnswer::Answered;
        };
        auto second = std::make_shared<ScriptedChannel>();
        check({first, second});
        EXPECT_EQ(second->checks, 0);
        EXPECT_EQ(events.events(), CheckEnd("", -2));
        EXPECT_FALSE(checkRunning.load());
        EXPECT_FALSE(cancel.load());
    }
}

TEST_F(FirmwareWorkers, ChannelsAreAskedInTurnUntilOneAnswers) {
    connect();
    settings.values["/Globals/Offline"] = "0";
    auto first = std::make_shared<ScriptedChannel>();
    auto second = std::make_shared<ScriptedChannel>();
    second->onCheck = [](update::FirmwareCheckContext& c, update::FirmwareCheckRecord& r) {
        EXPECT_TRUE(c.forceUpdate);
        r.result = 0;
        r.found = FirmwareVersion("1.2.0.0");
        return CheckAnswer::Answered;
    };
    auto third = std::make_shared<ScriptedChannel>();
    check({first, second, third}, true);
    EXPECT_EQ(first->checks, 1);
    EXPECT_EQ(third->checks, 0);
    EXPECT_EQ(events.events(), CheckEnd("1.2.0.0", 0));

    // No channel answers: no result.
    events.clear();
    check({first});
    EXPECT_EQ(events.events(), CheckEnd("", -1));
}

TEST_F(FirmwareWorkers, StaticCheckFindsNewerFirmwareAndFetchesItsReleaseNotes) {
    connect("v1.2.0.0");
    serve();
    check({std::make_shared<update::StaticFirmwareChannel>()});
    EXPECT_EQ(events.events(), CheckEnd("1.5.0.0-12000", 1));
    EXPECT_EQ(connection->newestFirmwareVersion().text, "1.5.0.0-12000");
    std::string page;
    update::ReleaseNotesFiles files;
    ASSERT_TRUE(notes.take(page, files));
    EXPECT_EQ(page, kxm_data_collection::SettingsPartNumber(connection->settings()) + ".html");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, page);
    EXPECT_NE(files[0].content.find("Firmware 1.5.0.0-12000"), std::string::npos);
    EXPECT_EQ(files[3].name, "RelNotesStyle.css");
}

TEST_F(FirmwareWorkers, ReleaseNotesFallBackAndMissingExtrasAreLeftOut) {
    connect("v1.2.0.0");
    serve();
    const std::string folder = "support/kestrix/" + connection->partNumber() + "/1.5.0.0-12000/";
    const std::string page = kxm_data_collection::SettingsPartNumber(connection->settings()) + ".html";
    sim::servers::PathFaults missing;
    missing.failStatus = 404;  // every GET
    server->setFaults(folder + "RelNotesStyle.css", missing);
    check({std::make_shared<update::StaticFirmwareChannel>()});
    std::string taken;
    update::ReleaseNotesFiles files;
    ASSERT_TRUE(notes.take(taken, files));
    EXPECT_EQ(files.size(), 3u);

    // The page missing in the firmware's folder: the release-notes host's copy is shown;
    // missing there too: nothing waits, and nothing of an earlier check either.
    server->setFaults(folder + page, missing);
    ProgramChannel notesHost;  // the release-notes host, https
    notesHost.tree.write("support/releasenotes/" + page, "<html>fallback</html>");
    check({std::make_shared<update::StaticFirmwareChannel>()});
    ASSERT_TRUE(notes.take(taken, files));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].content, "<html>fallback</html>");

    notes.store("stale.html", {{"stale.html", "old"}});
    notesHost.server->setFaults("support/releasenotes/" + page, missing);
    check({std::make_shared<update::StaticFirmwareChannel>()});
    EXPECT_FALSE(notes.waiting());
}

TEST_F(FirmwareWorkers, DeviceInUpdaterModeGetsNoStaticCheckAndNoNotes) {
    auto profile = Profile("updater");
    makeDevice(profile);
    ASSERT_TRUE(connection->getInfo());
    ASSERT_EQ(connection->firmwareVersion().type, 'u');
    serve();
    check({std::make_shared<update::StaticFirmwareChannel>()});
    EXPECT_EQ(events.events(), CheckEnd("", -1));
    EXPECT_EQ(server->getCount("/support/kestrix/" + connection->partNumber() + "/version_v3.txt"), 0);
    EXPECT_FALSE(notes.waiting());
}

TEST_F(FirmwareWorkers, SameVersionWithANewerRevisionNeedsVerification) {
    connect("v1.5.0.0-12000");
    sim::servers::UpdateTreeLayout layout;
    layout.releases[0].revisionFolders = 3;
    serve(layout);
    const std::string key = update::RevisionKey(FormatDeviceIdString(connection->settings()), "1.5.0.0-12000");
    struct Case {
        const char* recorded;  // none when null
        int result;
    } cases[] = {{nullptr, 2}, {"2", 2}, {"3", 0}, {"4", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded ? c.recorded : "none");
        events.clear();
        settings.values.erase(key);
        if (c.recorded)
            settings.values[key] = c.recorded;
        check({std::make_shared<update::StaticFirmwareChannel>()});
        EXPECT_EQ(events.of(WorkerEvent::CheckFinished), std::vector<PostedEvent>({{WorkerEvent::CheckFinished,
                                                                                    "1.5.0.0-12000", c.result}}));
        EXPECT_EQ(record.offeredRevision, 3);
    }
    EXPECT_EQ(update::ApplyRevisionRule(0, 0, -1), 0);  // no revision offered: never 2
    EXPECT_EQ(update::ApplyRevisionRule(1, 3, -1), 1);
}

TEST_F(FirmwareWorkers, RevisionKeysCannotStepOutOfTheirGroup) {
    EXPECT_EQ(update::RevisionKey("12345", "1.5.0.0-12000"), "/Updates/12345/1.5.0.0-12000/revision");
    const std::string crafted = update::RevisionKey("..", "../../Globals/x");
    EXPECT_EQ(crafted.find("/../"), std::string::npos) << crafted;
    EXPECT_EQ(std::count(crafted.begin(), crafted.end(), '/'), 4) << crafted;
}

// ---- the update worker ----

TEST_F(FirmwareWorkers, CountdownCountsFiveSecondsAndCancelPostsOnlyTheEnd) {
    connect();
    settings.values["/Updates/WhenNewFirmwareIsAvailable"] = "update";
    auto channel = std::make_shared<ScriptedChannel>();
    channel->onUpdate = [](update::FirmwareUpdateContext&) { return 0; };
    int sleeps = 0;
    runUpdate({channel}, [&](std::chrono::milliseconds ms) {
        EXPECT_EQ(ms.count(), 10);
        ++sleeps;
    });
    EXPECT_EQ(sleeps, 500);
    std::vector<PostedEvent> countdown;
    for (auto& e : events.events())
        if (e.event == WorkerEvent::Progress || e.event == WorkerEvent::ProgressValue)
            countdown.push_back(e);
    std::vector<PostedEvent> expected;
    for (int n = 5; n >= 1; --n) {
        const std::string text = "Starting Kestrix update in " + std::to_string(n) + (n == 1 ? " second..." : " seconds...");
        expected.push_back({WorkerEvent::Progress, text, -1});
        expected.push_back({WorkerEvent::ProgressValue, text, n * 20});
    }
    EXPECT_EQ(countdown, expected);
    EXPECT_EQ(events.of(WorkerEvent::UpdateFinished), std::vector<PostedEvent>({{WorkerEvent::UpdateFinished, "", 0}}));

    // Cancel in the third second: the end of the busy state only, nothing run.
    events.clear();
    channel->updates = 0;
    sleeps = 0;
    runUpdate({channel}, [&](std::chrono::milliseconds) {
        if (++sleeps == 250)
            cancel.store(true);
    });
    EXPECT_EQ(channel->updates, 0);
    const auto posted = events.events();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), (PostedEvent{WorkerEvent::EndBusy, "", -1}));
    EXPECT_EQ(events.of(WorkerEvent::EndBusy).size(), 1u);
    EXPECT_TRUE(events.of(WorkerEvent::UpdateFinished).empty());
    EXPECT_FALSE(connection->updateInProgress());
    EXPECT_FALSE(cancel.load());
    EXPECT_TRUE(connection->mutex().try_lock());
    connection->mutex().unlock();
}

TEST_F(FirmwareWorkers, UpdateHoldsTheConnectionAndTakesTheFirstFinalChannelResult) {
    connect();
    struct Case {
        int first;
        int expected;
        int secondRuns;
    } cases[] = {{-1, 2, 1}, {-3, -3, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        events.clear();
        auto first = std::make_shared<ScriptedChannel>();
        first->onUpdate = [&](update::FirmwareUpdateContext& ctx) {
            EXPECT_TRUE(ctx.connection.updateInProgress());
            EXPECT_FALSE(ctx.connection.mutex().try_lock());
            return c.first;
        };
        auto second = std::make_shared<ScriptedChannel>();
        second->onUpdate = [](update::FirmwareUpdateContext&) { return 2; };
        runUpdate({first, second});
        EXPECT_EQ(second->updates, c.secondRuns);
        const std::vector<PostedEvent> tail = {{WorkerEvent::ProgressTitle, "", -1},
                                               {WorkerEvent::EndBusy, "", -1},
                                               {WorkerEvent::StatusText, "", -1},
                                               {WorkerEvent::UpdateFinished, "", c.expected}};
        const auto posted = events.events();
        ASSERT_GE(posted.size(), 4u);
        EXPECT_EQ(std::vector<PostedEvent>(posted.end() - 4, posted.end()), tail);
        EXPECT_EQ(posted[0], (PostedEvent{WorkerEvent::BeginBusy, "Beginning update, preparing Kestrix...", 1}));
        EXPECT_FALSE(connection->updateInProgress());
    }
}

// The revision recorded is the one counted for the firmware the run installed, whatever
// the last check found (an update resumed from the updater follows a check that found
// nothing); a run that counted none records nothing.
TEST_F(FirmwareWorkers, SuccessfulUpdateOfAV3DeviceReplacesItsRecordedRevisions) {
    connect();
    ASSERT_EQ(connection->settings().boardType, 2);
    const std::string id = FormatDeviceIdString(connection->settings());
    settings.values[update::RevisionKey(id, "1.4.0.0")] = "7";
    settings.values["/Updates/other-device/1.4.0.0/revision"] = "1";
    connection->setNewestFirmwareVersion(FirmwareVersion("1.4.0.0"));
    record.offeredRevision = 0;
    auto channel = std::make_shared<ScriptedChannel>();
    int result = 2;
    oneclick::InstalledFirmware installed{"1.5.0.0-12000", 3};
    channel->onUpdate = [&](update::FirmwareUpdateContext& c) {
        c.installed = installed;
        return result;
    };
    runUpdate({channel});
    const std::string key = update::RevisionKey(id, "1.5.0.0-12000");
    EXPECT_EQ(settings.values.count(update::RevisionKey(id, "1.4.0.0")), 0u);
    EXPECT_EQ(settings.values[key], "3");
    EXPECT_EQ(settings.values["/Updates/other-device/1.4.0.0/revision"], "1");
    EXPECT_EQ(settings.calls, std::vector<std::string>({"delete " + update::RevisionGroupKey(id), "write " + key, "flush"}));

    // Any other result records nothing, nor does a run that counted no revision.
    settings.calls.clear();
    result = 1;
    runUpdate({channel});
    EXPECT_TRUE(settings.calls.empty());
    result = 2;
    installed.revision.reset();
    runUpdate({channel});
    EXPECT_TRUE(settings.calls.empty());
}

// A run keeps the model's folder in the storage folder while it may need what the
// folder holds (kxinfo.txt while the device runs its updater); a run that ends with the
// folder empty leaves none behind.
TEST_F(FirmwareWorkers, ARunLeavesTheModelsFolderOnlyWhileItHoldsSomething) {
    connect();
    const std::filesystem::path folder = temp.path() / connection->partNumber();
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kxinfo.txt kept" : "nothing kept");
        auto channel = std::make_shared<ScriptedChannel>();
        channel->onUpdate = [&](update::FirmwareUpdateContext&) {
            std::filesystem::create_directory(folder);
            if (kept)
                std::ofstream(folder / "kxinfo.txt") << "version=v1.2.0.0\n";
            return kept ? -1 : 2;
        };
        runUpdate({channel});
        EXPECT_EQ(std::filesystem::exists(folder), kept);
        EXPECT_EQ(std::filesystem::exists(folder / "kxinfo.txt"), kept);
    }
}

TEST_F(FirmwareWorkers, OfflineStaticUpdateTouchesNeitherServerNorDevice) {
    connect();
    serve();
    settings.values["/Globals/Offline"] = "1";
    server->resetCounts();
    const size_t before = kx().commandLog().size();
    runUpdate({std::make_shared<update::StaticFirmwareChannel>()});
    EXPECT_EQ(events.of(WorkerEvent::UpdateFinished), std::vector<PostedEvent>({{WorkerEvent::UpdateFinished, "", -1}}));
    EXPECT_TRUE(logged("offline; firmware updates need a connection to the update server"));
    EXPECT_EQ(kx().commandLog().size(), before);
}

TEST(StaticUpdateBase, AlternateUrlAlwaysEndsInASlash) {
    MemorySettings settings;
    EXPECT_EQ(webupdate::GetStaticUpdateBaseUrl(settings), webupdate::DefaultStaticUpdateBaseUrl());
    settings.values["/Updates/UseAlternateUpdateURL"] = "1";
    for (auto [given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.1:8/kx", "http://127.0.0.1:8/kx/"}, {"http://127.0.0.1:8/kx/", "http://127.0.0.1:8/kx/"}, {"", "/"}}) {
        settings.values["/Updates/AlternateUpdateURL"] = given;
        EXPECT_EQ(webupdate::GetStaticUpdateBaseUrl(settings), expected);
    }
}

} // namespace
} // namespace kxtest

namespace kxtest {
namespace {

// Bytes as a failure shows them: their size and digest.
std::string DumpPrint(const std::string& bytes) {
    std::string digest;
    Md5Hex(bytes.data(), bytes.size(), digest);
    return std::to_string(bytes.size()) + " bytes, md5 " + digest;
}

// What a folder of the PC holds: each regular file's name and bytes (as DumpPrint).
std::map<std::string, std::string> DumpFolderFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = DumpPrint(TempDir::read(entry.path()));
    return files;
}

std::vector<uint8_t> DeviceDumpBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class DeviceDumps : public FirmwareWorkers {
protected:
    // A V2 device running its firmware, with these files in "dump/".
    void connectV2(const std::map<std::string, std::string>& dumps) {
        makeDevice(Profile("v2"));
        ASSERT_TRUE(connection->getInfo());
        ASSERT_EQ(connection->generation(), "V2");
        ASSERT_EQ(connection->firmwareVersion().type, 'v');
        kx().withFiles([&](sim::VirtualFileSystem& files) {
            for (const auto& [name, bytes] : dumps)
                files.writeFile("dump/" + name, DeviceDumpBytes(bytes), 0);
        });
        kept = storage / "dumps" / FormatDeviceIdString(connection->settings());
    }
    // The device's "dump/" now: name and bytes.
    std::map<std::string, std::string> deviceDumps() {
        std::map<std::string, std::string> out;
        kx().withFiles([&](sim::VirtualFileSystem& files) {
            for (const auto& entry : files.list("dump/").value_or(std::vector<sim::VirtualFileSystem::Entry>{})) {
                const auto bytes = files.readFile("dump/" + entry.name);
                out[entry.name] = DumpPrint(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
            }
        });
        return out;
    }
    static std::map<std::string, std::string> printed(const std::map<std::string, std::string>& files) {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : files)
            out[name] = DumpPrint(bytes);
        return out;
    }
    void keepOnPC(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(kept);
        std::ofstream(kept / name, std::ios::binary) << bytes;
    }

    const std::filesystem::path storage = temp.path() / "storage";
    std::filesystem::path kept;
};

// An update of a V2 device finds dumps kept by an earlier update on the PC: a dump of a
// kept name with other bytes (another size, or the same size) is kept beside it under a
// dated name and the kept file stays as it was; a dump whose bytes are kept (under its
// name or a dated one) is not kept twice. "dump/" is emptied only once every dump is on
// the PC whole, and only of what was kept.
TEST_F(DeviceDumps, AnUpdateKeepsEveryDumpBesideTheKeptOnesAndEmptiesTheFolderOnlyThen) {
    const std::map<std::string, std::string> earlier{
        {"old.rom", "earlier dump 18 b."},      // the device now holds 21 bytes under this name
        {"same.rom", "AAAAAAAAAAAAAAAA"},       // the device now holds 16 other bytes
        {"twin.rom", "the very same bytes"},    // the device holds these bytes again
        {"rom_dump.bin.part", "a user's file"}, // no copy of this program's: it stays
    };
    const std::map<std::string, std::string> onDevice{
        {"old.rom", "a newer dump, 21 b..."},
        {"same.rom", "BBBBBBBBBBBBBBBB"},
        {"twin.rom", "the very same bytes"},
        {"new.rom", std::string(70000, 'Z')},
        {"empty.rom", ""},
    };
    ASSERT_NO_FATAL_FAILURE(connectV2(onDevice));
    for (const auto& [name, bytes] : earlier)
        keepOnPC(name, bytes);
    ASSERT_EQ(onDevice.at("same.rom").size(), earlier.at("same.rom").size());

    // Every dump's bytes are in a file of its name or a dated name beside it; every file
    // kept before is there as it was.
    auto everyDumpKept = [&](const std::map<std::string, std::string>& pc) {
        for (const auto& [name, bytes] : earlier)
            EXPECT_EQ(pc.count(name) ? pc.at(name) : "<gone>", DumpPrint(bytes)) << name << " was replaced";
        for (const auto& [name, bytes] : onDevice) {
            size_t copies = 0;
            for (const auto& [file, held] : pc)
                copies += (file == name || util::IsKeptNameOf(name, file)) && held == DumpPrint(bytes) ? 1 : 0;
            EXPECT_EQ(copies, 1u) << name << " is not on the PC once, whole";
        }
    };

    oneclick::RunHooks hooks = update::DumpKeepingHooks(storage);
    std::map<std::string, std::string> atClearing;
    std::map<std::string, std::string> deviceAtClearing;
    const auto clear = hooks.clearDeviceFolders;
    hooks.clearDeviceFolders = [&](KXConnection& c) {
        atClearing = DumpFolderFiles(kept);
        deviceAtClearing = deviceDumps();
        // A dump that comes after the others were kept is not the PC's yet: it stays.
        kx().withFiles([](sim::VirtualFileSystem& files) { files.writeFile("dump/late.rom", DeviceDumpBytes("late"), 0); });
        clear(c);
    };
    ASSERT_TRUE(oneclick::prepare_device_folders(*connection, hooks));
    EXPECT_EQ(deviceAtClearing, printed(onDevice)) << "the device lost a dump before the folder was to be emptied";
    everyDumpKept(atClearing);
    EXPECT_EQ(deviceDumps(), printed({{"late.rom", "late"}}));
    const auto pc = DumpFolderFiles(kept);
    everyDumpKept(pc);
    EXPECT_EQ(pc.size(), earlier.size() + 4) << "old.rom, same.rom, new.rom and empty.rom are new on the PC";
    EXPECT_EQ(pc.count("new.rom"), 1u);
    // The storage folder's files are the user's alone.
    for (const auto& [name, bytes] : pc) {
        if (!earlier.count(name)) {
            EXPECT_EQ(std::filesystem::status(kept / name).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                << name;
        }
    }

    // The same dumps once more (an update that stopped after keeping them): nothing new.
    kx().withFiles([&](sim::VirtualFileSystem& files) {
        files.remove("dump/late.rom");
        for (const auto& [name, bytes] : onDevice)
            files.writeFile("dump/" + name, DeviceDumpBytes(bytes), 0);
    });
    ASSERT_TRUE(update::CopyDeviceDumpsToPC(*connection, storage));
    EXPECT_EQ(DumpFolderFiles(kept), pc);
}

// A dump named exactly as the program's unfinished files are is kept under a dated name
// only (the next sweep of the folder would take it for one); a dump whose name merely
// begins so keeps its own name.
TEST_F(DeviceDumps, OnlyADumpNamedExactlyAsAPartFileIsKeptUnderADatedName) {
    util::PartFile own(temp.str(), util::PartFile::Sync::None);
    ASSERT_TRUE(own.IsOpen());
    const std::string exact = own.name();
    ASSERT_TRUE(util::IsPartFileName(exact));
    const std::string near = ".kxpart-notes.rom";
    ASSERT_NO_FATAL_FAILURE(connectV2({{exact, "named as a part file"}, {near, "named near one"}}));
    ASSERT_TRUE(oneclick::prepare_device_folders(*connection, update::DumpKeepingHooks(storage)));
    const auto pc = DumpFolderFiles(kept);
    EXPECT_EQ(pc.count(near) ? pc.at(near) : "<not under its name>", DumpPrint("named near one"));
    EXPECT_EQ(0u, pc.count(exact));
    EXPECT_EQ(1, std::count_if(pc.begin(), pc.end(), [&](const auto& f) {
                  return util::IsKeptNameOf(exact, f.first) && f.second == DumpPrint("named as a part file");
              }));
}

// A dump that cannot be kept stops the update before anything on the device goes; a V3
// device keeps nothing there that an update would delete.
TEST_F(DeviceDumps, ADumpThatCannotBeKeptLeavesTheDeviceFolderWhole) {
    const std::map<std::string, std::string> onDevice{{"ecu_backup.rom", "ecu"}, {"rom.bin", "rom"}};
    ASSERT_NO_FATAL_FAILURE(connectV2(onDevice));
    // A file stands where the device's folder of the PC would be.
    std::filesystem::create_directories(kept.parent_path());
    std::ofstream(kept) << "not a folder";
    EXPECT_FALSE(oneclick::prepare_device_folders(*connection, update::DumpKeepingHooks(storage)));
    EXPECT_EQ(deviceDumps(), printed(onDevice));
    EXPECT_EQ(TempDir::read(kept), "not a folder");

    makeDevice(Profile("v3"));
    ASSERT_TRUE(connection->getInfo());
    EXPECT_TRUE(update::CopyDeviceDumpsToPC(*connection, temp.path() / "elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "elsewhere"));
}

} // namespace
} // namespace kxtest
