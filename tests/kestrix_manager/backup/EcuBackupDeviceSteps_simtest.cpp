// The backup's steps against the simulated Kestrix: what lands in the PC's backup
// folder, in the record and on the device for each outcome; bad names and checksum
// files from the device; failures told by side and reason; a backup stopped at each of
// its changes and the next one; and the device leaving at every request of a backup
// and of a restore, after which the folder holds the old pair or the new pair whole.
#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/backup/EcuBackupSlot.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "kestrix_manager/manage/DeviceUiMessages.h"
#include "sim/SimEcuBackup.h"
#include "tests/kestrix_manager/backup/BackupRecords.h"
#include "tests/kestrix_manager/backup/RecordingBackupUi.h"
#include "tests/kestrix_manager/device/KXConnectionSim.h"
#include "tests/kestrix_manager/device/RecordingTaskWindow.h"
#include "tests/kestrix_manager/backup/GonePartFile.h"
#include "tests/support/SmallFileSystem.h"
#include "Util/PartFile.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace EcuBackupDeviceSteps_simtest {

using namespace ecubackup;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Records = kxtest::MemoryRecords;

sim::CommandFault LeaveFault() {
    sim::CommandFault f;
    f.kind = sim::CommandFault::Kind::Leave;
    return f;
}

std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

const std::string kRomName = sim::kEcuBackupExposedName;

class BackupSim : public kxtest::ConnectionSimTest {
protected:
    void SetUp() override {
        ConnectionSimTest::SetUp();
        StoreDeviceUiMessages();
        records.storage = (temp / "storage").string();
        fs::create_directories(temp / "storage/temp");
        Connect(kxtest::Profile("v3"));
    }
    void Connect(sim::SimProfile profile) {
        makeDevice(std::move(profile));
        ASSERT_TRUE(connection->getInfo());
        kx().clearRequests();
        key = BackupSettingsKey(connection->partNumber(), connection->settings().serial,
                                connection->settings().boardType);
    }

    // One flow from the device-ready event to its release; the events it posted.
    std::vector<Event> Flow(std::deque<bool> answers = {}) {
        ui.Reset();
        ui.answers = std::move(answers);
        EcuBackupSlot slot([this] {
            auto steps = std::make_unique<EcuBackupDeviceSteps>(*connection, &window, records, nullptr,
                                                                [this] { return now; });
            steps->SetGate(&gate);
            return std::make_unique<EcuDataBackup>(ui, std::move(steps), launcher);
        });
        return kxtest::RunFlow(slot, ui);
    }

    std::map<std::string, std::string> PcFolder() {
        std::map<std::string, std::string> out;
        if (fs::is_directory(temp / "storage/backup"))
            for (const auto& e : fs::directory_iterator(temp / "storage/backup"))
                out[e.path().filename().string()] = kxtest::TempDir::read(e.path());
        return out;
    }
    // The dated name under which the PC keeps that pair; empty when it keeps none.
    std::string KeptPair(const std::string& rom, const std::string& sum) {
        const auto folder = PcFolder();
        for (const auto& [name, bytes] : folder)
            if (name != kRomName && bytes == rom && folder.count(name + "_sum") && folder.at(name + "_sum") == sum)
                return name;
        return std::string();
    }
    std::optional<std::string> DeviceFile(const std::string& path) {
        std::optional<std::string> out;
        kx().withFiles([&](sim::VirtualFileSystem& fs) {
            if (auto b = fs.readFile(path))
                out = Bytes(*b);
        });
        return out;
    }
    std::optional<std::string> DeviceBackup() {
        std::optional<std::string> out;
        kx().withFiles([&](sim::VirtualFileSystem& fs) {
            if (auto b = sim::DeviceEcuBackup(fs))
                out = Bytes(*b);
        });
        return out;
    }
    void SetDeviceBackup(std::optional<std::string> bytes) {
        kx().withFiles([&](sim::VirtualFileSystem& fs) {
            if (bytes)
                sim::SetDeviceEcuBackup(fs, std::vector<uint8_t>(bytes->begin(), bytes->end()));
            else
                sim::SetDeviceEcuBackup(fs, std::nullopt);
        });
    }
    // The device's next reply to `command` carries the error flag; nothing to undo.
    std::shared_ptr<void> ErrorReplyTo(uint8_t command) {
        sim::CommandFault f;
        f.kind = sim::CommandFault::Kind::ErrorReply;
        kx().injectFault(command, f);
        return nullptr;
    }
    // The scratch folder on a file system of its own, full: every write there fails
    // with ENOSPC until the result goes. Empty when this machine lets no test mount one.
    std::shared_ptr<void> FullScratchDisk() {
        auto disk = std::make_shared<kxtest::SmallFileSystem>(temp / "storage/temp", 256 * 1024);
        if (!disk->mounted()) {
            cannotFill = disk->why();
            return nullptr;
        }
        EXPECT_TRUE(disk->Fill());
        return disk;
    }
    std::string cannotFill;  // why no full disk could be made
    std::string Box(const char* caption, const char* text) { return std::string("box ") + caption + ": " + text; }
    bool Saw(const std::string& line) { return std::find(ui.seen.begin(), ui.seen.end(), line) != ui.seen.end(); }
    bool SawStarting(const std::string& start) {
        return std::any_of(ui.seen.begin(), ui.seen.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }

    // The transfer's changes are let through while it says so (a stop as a crash would).
    std::function<bool(const char*)> proceed;
    struct ProceedGate : TransferGate {
        explicit ProceedGate(std::function<bool(const char*)>& p) : proceed(p) {}
        bool Allows(const char* change) override { return !proceed || proceed(change); }
        std::function<bool(const char*)>& proceed;
    } gate{proceed};
    std::time_t now = 1700000000;
    Records records;
    EcuDataBackup::Launcher launcher = kxtest::AsyncStep;
    kxtest::RecordingBackupUi ui;
    kxtest::RecordingTaskWindow window{KX_ID_OK};
    std::string key;
};

const std::string kRom = "ecu_backup.rom";
const std::string kSum = "ecu_backup.rom_sum";

TEST_F(BackupSim, FirstBackupThenUnchangedThenDiffersWithNoAndYes) {
    const std::string stock = *DeviceBackup();
    const std::string stockSum = *DeviceFile("backupcksum");
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}), Flow());
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, stock}, {kSum, stockSum}}), PcFolder());
    EXPECT_EQ(kRom, records.values[key]);
    EXPECT_FALSE(DeviceFile("dump/" + kRom)) << "the exposed copy is removed once both files are in place";
    EXPECT_TRUE(window.questions.empty());

    // Connected again, nothing changed: no box, nothing written.
    kx().clearRequests();
    EXPECT_EQ((std::vector<Event>{Event::Finished, Event::Release}), Flow());
    EXPECT_EQ(2u, PcFolder().size());
    for (const auto& r : kx().requests())
        EXPECT_NE(0x1A, r.command) << "no task runs";

    // The device now holds another vehicle's backup: No keeps everything.
    SetDeviceBackup(Bytes(sim::EcuBackupBytes("second vehicle")));
    EXPECT_EQ((std::vector<Event>{Event::Differs, Event::Finished, Event::Release}), Flow({false}));
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, stock}, {kSum, stockSum}}), PcFolder());
    // Yes takes the new one and keeps the first under a name of its own.
    EXPECT_EQ((std::vector<Event>{Event::Differs, Event::Transfer, Event::TransferDone, Event::Finished,
                                  Event::Release}),
              Flow({true}));
    auto folder = PcFolder();
    EXPECT_EQ(4u, folder.size());
    EXPECT_EQ(*DeviceBackup(), folder[kRom]);
    EXPECT_EQ(*DeviceFile("backupcksum"), folder[kSum]);
    const std::string kept = KeptPair(stock, stockSum);
    EXPECT_EQ(0u, kept.rfind(EcuBackupFolder::KeptName(kRom, 1700000000), 0)) << kept;
}

// The device asks whether to replace the copy it exposed earlier when this computer
// could not keep that copy (the device would not send it); Cancel takes no backup, and
// the user is told so (each connect asks again, so silence would repeat).
TEST_F(BackupSim, DecliningTheDevicesReplaceQuestionSaysThatNoBackupWasTaken) {
    kx().withFiles([&](sim::VirtualFileSystem& fs) {
        fs.writeFile("dump/" + kRom, std::vector<uint8_t>{'o', 'l', 'd'}, 0);
    });
    kx().refusePath("dump/" + kRom);
    window.answers = {KX_ID_CANCEL};
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::Declined, Event::Finished, Event::Release}), Flow());
    EXPECT_EQ(std::vector<std::string>{"UI_INFO_USER_ROM_EXISTS"}, window.questions);
    EXPECT_TRUE(Saw(Box(text::kCaption, text::kNotTaken)));
    EXPECT_TRUE(PcFolder().empty());
    EXPECT_EQ("", records.values[key]);
}

// What the device's "dump/" holds is kept by its bytes before the device may replace
// it, whatever the settings say; a backup that differs from such a copy becomes the
// recorded one only once the user has said Yes to the replace question.
TEST_F(BackupSim, ACopyInTheDumpFolderIsKeptAndADifferentBackupAsksFirst) {
    const std::string earlier = "an earlier exposed copy";
    kx().withFiles([&](sim::VirtualFileSystem& fs) {
        fs.writeFile("dump/" + kRom, std::vector<uint8_t>(earlier.begin(), earlier.end()), 0);
    });
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::Differs, Event::Finished, Event::Release}), Flow({false}));
    EXPECT_TRUE(window.questions.empty()) << "the device replaces a copy this computer holds without asking";
    const std::string keptName = EcuBackupFolder::KeptName(kRom, now);
    EXPECT_EQ((std::map<std::string, std::string>{{keptName, earlier}}), PcFolder());
    EXPECT_EQ("", records.values[key]) << "No records nothing";

    // The device's copy is now the backup it holds: taken without a question.
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}), Flow());
    EXPECT_EQ((std::map<std::string, std::string>{
                  {keptName, earlier}, {kRom, *DeviceBackup()}, {kSum, *DeviceFile("backupcksum")}}),
              PcFolder());
    EXPECT_EQ(kRom, records.values[key]);
    EXPECT_FALSE(DeviceFile("dump/" + kRom));
}

// Another file in "dump/" is kept as well, and says nothing about the device's backup.
TEST_F(BackupSim, AnotherFileInTheDumpFolderIsKeptWithoutAQuestion) {
    const std::string other = "ECU_backup_other.rom";
    kx().withFiles([&](sim::VirtualFileSystem& fs) { fs.writeFile("dump/" + other, {'x', 'y'}, 0); });
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}), Flow());
    EXPECT_EQ((std::map<std::string, std::string>{{EcuBackupFolder::KeptName(other, now), "xy"},
                                                  {kRom, *DeviceBackup()},
                                                  {kSum, *DeviceFile("backupcksum")}}),
              PcFolder());
    EXPECT_EQ("xy", DeviceFile("dump/" + other));
}

TEST_F(BackupSim, LostBackupIsRestoredAndTheDeviceTakesItBack) {
    const std::string stock = *DeviceBackup();
    Flow();
    SetDeviceBackup(std::nullopt);
    EXPECT_EQ((std::vector<Event>{Event::MissingOnKX, Event::RestoreDone, Event::Finished, Event::Release}),
              Flow({true}));
    EXPECT_EQ(stock, DeviceBackup());
    EXPECT_FALSE(DeviceFile("dump/" + kRom)) << "the sent copy goes after a reported success";
    EXPECT_EQ(kRom, records.values[key]);
    EXPECT_EQ((std::vector<Event>{Event::Finished, Event::Release}), Flow()) << "in step again";
}

// A restore sends only the pair whose checksum file is the one the record kept: another
// pair put under the record's name is never sent to the device.
TEST_F(BackupSim, ARestoreSendsOnlyThePairItsRecordKept) {
    Flow();
    std::ofstream(temp / "storage/backup" / kRom) << "another vehicle";
    std::ofstream(temp / "storage/backup" / kSum) << "md5=other size=15\n";
    SetDeviceBackup(std::nullopt);
    kx().clearRequests();
    EXPECT_EQ((std::vector<Event>{Event::MissingOnKX, Event::RestoreFailed, Event::Finished, Event::Release}),
              Flow({true}));
    EXPECT_FALSE(DeviceBackup());
    for (const auto& r : kx().requests())
        EXPECT_NE(0x22, r.command) << "nothing sent to the device";
}

TEST_F(BackupSim, FailedImportIsReportedAndKeepsTheSentCopy) {
    Flow();
    SetDeviceBackup(std::nullopt);
    sim::TaskStep failed;
    failed.kind = sim::TaskStep::Kind::Ask;
    failed.text = "info: UI_INFO_IMPORT_USER_FAILED\n";
    sim::TaskStep finish;
    finish.kind = sim::TaskStep::Kind::Finish;
    device->tasks().setScript("import_user", {failed, finish});
    EXPECT_EQ((std::vector<Event>{Event::MissingOnKX, Event::RestoreFailed, Event::Finished, Event::Release}),
              Flow({true}));
    EXPECT_TRUE(Saw(Box(text::kCaption, text::kRestoreFailed)));
    EXPECT_TRUE(DeviceFile("dump/" + kRom));

    // The device goes away while it imports: a failure too, never "Successfully".
    device->tasks().setScript("import_user", {});
    device->tasks().injectFault(sim::TaskFault::GoneMidTask, "import_user");
    sim::TaskStep busy;
    busy.text = "busy: Importing ECU data\n";
    device->tasks().setScript("import_user", {busy, finish});
    EXPECT_EQ((std::vector<Event>{Event::MissingOnKX, Event::RestoreFailed, Event::Finished, Event::Release}),
              Flow({true}));
    EXPECT_FALSE(Saw(std::string("progress: ") + text::kSuccess));
}

TEST_F(BackupSim, BadNamesFromTheDeviceFetchAndDeleteNothing) {
    for (const std::string name : {"", "../escape.rom", ".", "dump/x.rom", "a\\b.rom"}) {
        kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("dump/keep.rom", {1, 2, 3}, 0); });
        sim::TaskStep named;
        named.text = "busy: UI_INFO_FILENAME:" + name + "\n";
        sim::TaskStep success;
        success.kind = sim::TaskStep::Kind::Ask;
        success.text = "info: UI_INFO_EXPOSE_USER_SUCCESS\n";
        sim::TaskStep finish;
        finish.kind = sim::TaskStep::Kind::Finish;
        device->tasks().setScript("expose_user", {named, success, finish});
        kx().clearRequests();
        EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferFailed, Event::Finished, Event::Release}),
                  Flow())
            << name;
        for (const auto& r : kx().requests()) {
            if (r.command == 0x20) {
                EXPECT_TRUE(r.texts == std::vector<std::string>{"dump/keep.rom"} ||
                            r.texts == std::vector<std::string>{"backupcksum"})
                    << "no fetch for '" << name << "'";
            }
            EXPECT_NE(0x25, r.command) << "no delete for '" << name << "'";
        }
        EXPECT_TRUE(DeviceFile("dump/keep.rom")) << name;
        // Only the copy that was in "dump/", kept once.
        const auto folder = PcFolder();
        EXPECT_EQ(1u, folder.size()) << name;
        for (const auto& [file, bytes] : folder)
            EXPECT_EQ(std::string("\x01\x02\x03"), bytes) << name << ": " << file;
        EXPECT_EQ(0u, records.values.count(key)) << name << ": no backup recorded";
    }
}

TEST_F(BackupSim, BadRecordsAndChecksumFiles) {
    // A record naming a path outside the folder is no record: a new backup, nothing
    // outside the folder read or written.
    records.values[key] = "../../outside";
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}), Flow());
    EXPECT_EQ(kRom, records.values[key]);
    EXPECT_FALSE(fs::exists(temp / "outside_sum"));

    // The saved checksum file emptied: the device's backup counts as different (never
    // a restore over it).
    { std::ofstream(temp / "storage/backup" / kSum, std::ios::trunc); }
    EXPECT_EQ((std::vector<Event>{Event::Differs, Event::Finished, Event::Release}), Flow({false}));
    // A device checksum of another length or a huge one: different.
    SetDeviceBackup(Bytes(sim::EcuBackupBytes("x")));
    kx().withFiles([](sim::VirtualFileSystem& fs) {
        fs.writeFile("backupcksum", std::vector<uint8_t>(3 << 20, 'z'), 0);
    });
    EXPECT_EQ((std::vector<Event>{Event::Differs, Event::Finished, Event::Release}), Flow({false}));
    // An empty device checksum beside a saved one: the device lost its backup.
    kx().withFiles([](sim::VirtualFileSystem& fs) { fs.writeFile("backupcksum", {}, 0); });
    { std::ofstream(temp / "storage/backup" / kSum) << "md5=1 size=1\n"; }
    EXPECT_EQ((std::vector<Event>{Event::MissingOnKX, Event::Finished, Event::Release}), Flow({false}));
}

// Whatever its size (a large backup arrives through the spool file and is moved into
// place), every file the backup keeps in the storage folder is private, and its scratch
// copies are gone once the flow is over.
TEST_F(BackupSim, BackupFilesStayPrivateWhateverTheirSize) {
    const mode_t oldMask = ::umask(022);
    for (const std::size_t size : {std::size_t(6000), std::size_t(1) << 20}) {
        SCOPED_TRACE(size);
        records.values.clear();
        fs::remove_all(temp / "storage/backup");
        SetDeviceBackup(std::string(size, static_cast<char>(size % 251)));
        EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}),
                  Flow());
        EXPECT_EQ((std::vector<Event>{Event::Finished, Event::Release}), Flow());
        EXPECT_EQ(size, fs::file_size(temp / "storage/backup" / kRom));
        for (const auto& file : {temp / "storage/backup" / kRom, temp / "storage/backup" / kSum})
            EXPECT_EQ(0600, static_cast<int>(fs::status(file).permissions() & fs::perms::all)) << file;
        EXPECT_TRUE(fs::is_empty(temp / "storage/temp"));
    }
    ::umask(oldMask);
}

TEST_F(BackupSim, BackupFolderThatCannotHoldBackups) {
    fs::create_directories(temp / "storage");
    kxtest::TempDir::read(temp.write("storage/backup", "a file"));
    EXPECT_EQ((std::vector<Event>{Event::FolderError, Event::Finished, Event::Release}), Flow());
    EXPECT_TRUE(Saw(Box(text::kFailureCaption, text::kFolderError)));
    EXPECT_EQ("a file", kxtest::TempDir::read(temp / "storage/backup"));
    EXPECT_TRUE(records.values.empty());
    records.storage.clear();
    EXPECT_EQ((std::vector<Event>{Event::FolderError, Event::Finished, Event::Release}), Flow());
}

// The device leaves right after each request of a flow in turn. Whatever the step,
// the PC's folder holds the old pair or the new pair whole, the flow ends with a clear
// outcome, and a lost link never offers a restore.
TEST_F(BackupSim, DeviceRemovedAtEachRequestOfABackupAndARestore) {
    auto profile = kxtest::Profile("v3");
    profile.rebootDelayMs = 3600000;  // gone for the rest of the test
    struct Scenario {
        const char* name;
        bool restore;
        std::deque<bool> answers;
        std::function<void()> prepare;  // on the device just connected
    };
    const std::string oldRom = "old vehicle", oldSum = "md5=old size=11\n";
    std::vector<Scenario> scenarios = {
        {"backup over an old pair", false, {true}, [&] {
             records.values[key] = kRom;
             fs::create_directories(temp / "storage/backup");
             std::ofstream(temp / "storage/backup" / kRom) << oldRom;
             std::ofstream(temp / "storage/backup" / kSum) << oldSum;
         }},
        {"restore", true, {true}, [&] {
             records.values[key] = kRom;
             fs::create_directories(temp / "storage/backup");
             std::ofstream(temp / "storage/backup" / kRom) << oldRom;
             std::ofstream(temp / "storage/backup" / kSum) << oldSum;
             SetDeviceBackup(std::nullopt);
         }},
    };
    for (auto& sc : scenarios) {
        // A run without faults: the requests the flow makes.
        fs::remove_all(temp / "storage/backup");
        records.values.clear();
        Connect(profile);
        sc.prepare();
        kx().clearRequests();
        const auto clean = Flow(sc.answers);
        ASSERT_EQ(sc.restore ? Event::RestoreDone : Event::TransferDone, clean[clean.size() - 3]) << sc.name;
        const auto requests = kx().commandLog();
        ASSERT_GE(requests.size(), 3u) << sc.name;
        const auto cleanFolder = PcFolder();

        for (size_t i = 0; i < requests.size(); ++i) {
            fs::remove_all(temp / "storage/backup");
            records.values.clear();
            Connect(profile);
            sc.prepare();
            kx().clearRequests();
            // Request i is answered, then the device is gone.
            size_t seen = 0;
            kx().setRequestObserver([&, i](const sim::LoggedRequest&) {
                if (++seen == i)
                    kx().injectFault(requests[i], LeaveFault());
            });
            if (i == 0)
                kx().injectFault(requests[0], LeaveFault());
            const auto events = Flow(sc.answers);
            kx().setRequestObserver(nullptr);
            const std::string at = std::string(sc.name) + ", gone after request " + std::to_string(i) + " (command " +
                                   std::to_string(requests[i]) + ")";
            ASSERT_FALSE(events.empty()) << at;
            EXPECT_EQ(Event::Release, events.back()) << at << ": the flow ends and the progress window closes";
            auto has = [&](Event e) { return std::find(events.begin(), events.end(), e) != events.end(); };
            if (!sc.restore) {
                EXPECT_FALSE(has(Event::MissingOnKX)) << at << ": no restore offered for a lost link";
            }
            if (has(Event::RestoreDone)) {
                EXPECT_EQ(oldRom, DeviceBackup()) << at << ": success only when the device took the backup";
            }
            if (has(Event::TransferDone)) {
                EXPECT_EQ(cleanFolder, PcFolder()) << at << ": success only with the new pair in place";
            }

            auto folder = PcFolder();
            const bool oldPair = folder[kRom] == oldRom && folder[kSum] == oldSum;
            const bool newPair = cleanFolder.count(kRom) && folder[kRom] == cleanFolder.at(kRom) &&
                                 folder[kSum] == cleanFolder.at(kSum);
            EXPECT_TRUE(oldPair || newPair) << at;
            if (!oldPair) {
                EXPECT_NE("", KeptPair(oldRom, oldSum)) << at << ": the old pair is kept";
            }
            for (const auto& [name, bytes] : folder)
                EXPECT_NE(0u, name.rfind(".kxpart-", 0)) << at << ": " << name;
            // The record names the pair in place.
            EXPECT_EQ(kRom, records.values[key]) << at;
            // Every failure said so.
            if (events.size() > 2 && events[events.size() - 3] == Event::TransferFailed) {
                EXPECT_TRUE(SawStarting(Box(text::kFailureCaption, text::kTransferFailed) + " The Kestrix ")) << at;
            }
            if (std::find(events.begin(), events.end(), Event::RestoreFailed) != events.end()) {
                EXPECT_TRUE(Saw(Box(text::kCaption, text::kRestoreFailed))) << at;
            }
        }
    }
}

// A check that cannot write the device's checksum on this computer (its disk full) says
// so and ends; it never takes that for a device without a backup, and a device that
// gave no readable answer is no such device either. Only a refusal offers the restore.
TEST_F(BackupSim, OnlyTheDevicesOwnAnswerMakesItADeviceWithoutABackup) {
    Flow();
    const std::string stock = *DeviceBackup();
    const std::string scratch = records.storage + "/temp/backupcksum";
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> fault;
        std::vector<Event> events;
        std::string box;
    } cases[] = {
        {"full disk", [this] { return FullScratchDisk(); },
         {Event::CheckFailed, Event::Finished, Event::Release},
         Box(text::kFailureCaption,
             (text::kCheckFailed + ("this computer could not write " + scratch + ": No space left on device."))
                 .c_str())},
        {"unreadable reply",
         [this] { return ErrorReplyTo(0x20); },
         {Event::Finished, Event::Release}, ""},
    };
    for (auto& c : cases) {
        kx().clearRequests();
        std::vector<Event> events;
        {
            const auto fault = c.fault();
            if (!fault && !cannotFill.empty())
                continue;
            events = Flow({true});
        }
        EXPECT_EQ(c.events, events) << c.name;
        EXPECT_FALSE(Saw("ask: restore")) << c.name;
        if (!c.box.empty()) {
            EXPECT_TRUE(Saw(c.box)) << c.name << ": " << (ui.seen.size() > 1 ? ui.seen[1] : "");
        }
        EXPECT_EQ(stock, DeviceBackup()) << c.name;
        for (const auto& r : kx().requests()) {
            EXPECT_NE(0x22, r.command) << c.name << ": nothing sent to the device";
            EXPECT_NE(0x1A, r.command) << c.name << ": no task started";
        }
    }
    if (!cannotFill.empty())
        GTEST_SKIP() << "no full disk could be made here: " << cannotFill;
}

// A failed transfer says on which side and why: this computer's file with the system's
// reason, or the device's refusal or unreadable reply. Nothing is recorded.
TEST_F(BackupSim, AFailedTransferSaysWhichSideFailedAndWhy) {
    // The checksum file comes first.
    const std::string fetched = records.storage + "/temp/ecu-backup_sum";
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> fault;
        std::string why;
    } cases[] = {
        {"full disk", [this] { return FullScratchDisk(); },
         "This computer could not write " + fetched + ": No space left on device."},
        {"refused",
         [this] {
             kx().refusePath("dump/" + kRom);
             return nullptr;
         },
         "The Kestrix did not send dump/" + kRom + ": it refused."},
        {"unreadable reply",
         [this] { return ErrorReplyTo(0x21); },
         "The Kestrix did not send backupcksum: its reply could not be read."},
    };
    for (auto& c : cases) {
        // Each case from a device without a copy left by the one before.
        kx().withFiles([](sim::VirtualFileSystem& fs) { fs.remove("dump/" + kRom); });
        std::vector<Event> events;
        {
            const auto fault = c.fault();
            if (!fault && !cannotFill.empty())
                continue;
            events = Flow();
        }
        kx().clearRefusals();
        EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferFailed, Event::Finished, Event::Release}),
                  events)
            << c.name;
        const std::string box = Box(text::kFailureCaption, (std::string(text::kTransferFailed) + " " + c.why).c_str());
        EXPECT_TRUE(Saw(box)) << c.name << ": " << (ui.seen.size() > 2 ? ui.seen[2] : "");
        EXPECT_TRUE(PcFolder().empty()) << c.name;
        EXPECT_EQ("", records.values[key]) << c.name;
    }
    if (!cannotFill.empty())
        GTEST_SKIP() << "no full disk could be made here: " << cannotFill;
}

// A backup stopped at each of its changes (as a kill would stop it), then the next one:
// the device's copy left in "dump/" is this program's own, so the device is let replace
// it without a question; the old pair is kept once; the copy goes from the device.
TEST_F(BackupSim, TheBackupAfterOneStoppedMidwayAsksNothingOfItsLeftoverAndKeepsTheOldPairOnce) {
    const std::string oldRom = "old vehicle", oldSum = "md5=old size=11\n";
    const char* steps[] = {"exposed",          "fetched",      "keep backup",     "keep checksum",
                           "drop old checksum", "place backup", "place checksum", "installed",
                           "recorded"};
    for (const bool firstBackup : {true, false}) {
        for (const char* stopAt : steps) {
            const std::string at = std::string(firstBackup ? "first backup" : "over an old pair") + ", stopped at " +
                                   stopAt;
            fs::remove_all(temp / "storage/backup");
            records.values.clear();
            Connect(kxtest::Profile("v3"));
            if (!firstBackup) {
                records.values[key] = kRom;
                fs::create_directories(temp / "storage/backup");
                std::ofstream(temp / "storage/backup" / kRom) << oldRom;
                std::ofstream(temp / "storage/backup" / kSum) << oldSum;
            }
            bool stopped = false;
            proceed = [&](const char* step) { return !(stopped = stopped || std::string(step) == stopAt); };
            now = 1700000000;
            const auto stoppedEvents = Flow({true});
            proceed = nullptr;
            if (!stopped)
                continue;  // a step this backup has not got
            // A stop is no failure: the transfer ends there with nothing to tell.
            const auto transfer = std::find(stoppedEvents.begin(), stoppedEvents.end(), Event::Transfer);
            EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::Finished, Event::Release}),
                      std::vector<Event>(transfer, stoppedEvents.end()))
                << at;
            EXPECT_TRUE(DeviceFile("dump/" + kRom)) << at << ": the exposed copy is left";

            window.questions.clear();
            now = 1700000600;
            const auto events = Flow({true});
            EXPECT_TRUE(window.questions.empty()) << at << ": asked " << window.questions.front();
            EXPECT_NE(events.end(), std::find(events.begin(), events.end(), Event::Release)) << at;
            EXPECT_FALSE(DeviceFile("dump/" + kRom)) << at << ": the copy is gone";
            auto folder = PcFolder();
            EXPECT_EQ(*DeviceBackup(), folder[kRom]) << at;
            EXPECT_EQ(*DeviceFile("backupcksum"), folder[kSum]) << at;
            EXPECT_EQ(firstBackup ? 2u : 4u, folder.size()) << at << ": one copy of the old pair";
            if (!firstBackup) {
                int keptPairs = 0;
                for (const auto& [name, bytes] : folder)
                    keptPairs += bytes == oldRom && folder.count(name + "_sum") && folder.at(name + "_sum") == oldSum;
                EXPECT_EQ(1, keptPairs) << at;
            }
            EXPECT_EQ(kRom, records.values[key]) << at;
            EXPECT_EQ(0u, records.values.count(StagedBackupKey(key))) << at << ": the note goes with the stage";
        }
    }
}

// The files of the backup folder that the program did not make stay, however near their
// names come to its unfinished files': a file whose name only begins as a part file's
// is one of the folder's (it holds the bytes of a copy in "dump/", which is then not
// kept twice), and a name of one field more than a part file's is never swept.
TEST_F(BackupSim, FilesNamedNearThePartFileFormAreTheUsers) {
    const std::string gone = kxtest::GonePartFile(temp / "scratch");
    ASSERT_TRUE(util::IsPartFileName(gone)) << gone;
    const std::map<std::string, std::string> users{
        {".kxpart-my-copy", "a read the user saved"},
        {gone + "-2", "one field more"},
    };
    fs::create_directories(temp / "storage/backup");
    for (const auto& [name, bytes] : users)
        std::ofstream(temp / "storage/backup" / name) << bytes;
    kx().withFiles([](sim::VirtualFileSystem& fs) {
        const std::string read = "a read the user saved";
        fs.writeFile("dump/read.rom", std::vector<uint8_t>(read.begin(), read.end()), 0);
    });
    Flow();
    const auto folder = PcFolder();
    for (const auto& [name, bytes] : users)
        EXPECT_EQ(bytes, folder.count(name) ? folder.at(name) : "<gone>") << name;
    for (const auto& [name, bytes] : folder)
        EXPECT_NE(0u, name.rfind("read.rom.", 0)) << "kept a second time as " << name;
}

// A name another device's record holds is never taken for a pair, even once its files
// are gone from the folder: each record keeps naming its own device's backup.
TEST_F(BackupSim, ANameAnotherDevicesRecordHoldsIsNeverTaken) {
    Flow();
    const std::string firstKey = key;
    ASSERT_EQ(kRom, records.values[firstKey]);
    // The user moved the first device's pair out of the folder.
    fs::remove(temp / "storage/backup" / kRom);
    fs::remove(temp / "storage/backup" / kSum);
    auto second = kxtest::Profile("v3");
    second.settings.serial = 774999;
    second.ecuBackup = "second vehicle";
    Connect(second);
    ASSERT_NE(firstKey, key);
    EXPECT_EQ((std::vector<Event>{Event::Transfer, Event::TransferDone, Event::Finished, Event::Release}), Flow());
    EXPECT_EQ(kRom, records.values[firstKey]);
    EXPECT_NE(kRom, records.values[key]) << "the second device's backup took the first one's name";
    EXPECT_EQ(*DeviceBackup(), kxtest::TempDir::read(temp / "storage/backup" / records.values[key]));
}

}  // namespace EcuBackupDeviceSteps_simtest
