// The ECU data backup in the main window, against the simulator process (kxsim): the
// first backup on connect without a question, an unchanged backup without a box, a
// different one with Yes and with No, a lost one restored, the setting off, Eject
// while a device question is open, the device's question declined, failures on either
// side told with their reason, and the boxes as they look.
#include "tests/kestrix_manager/BackupWindowFixture.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/shell/BusyFlows.h"
#include "tests/support/SmallFileSystem.h"

#include <wx/msgdlg.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace KXMEcuDataBackup_guitest {

using namespace kxtest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

const std::string kRom = sim::kEcuBackupExposedName;
const std::string kSum = kRom + "_sum";

// The next box shows for real and ends with OK; the full disk gets room first, so the
// screenshot can be written.
void ShowWithRoomAndAnswer(SmallFileSystem& full, const std::string& shot, std::vector<std::string>& shots) {
    GuiTest::AnswerModalShown(wxID_OK, [&full, shot, &shots](wxDialog*) {
        full.Room();
        GuiTest::Pump(milliseconds(200));
        shots.push_back(GuiTest::SaveScreenshot(shot));
    });
}

// The storage folder's scratch folder on a small file system of its own, filled by the
// test when it says.
#define KX_SMALL_SCRATCH_DISK(disk)                                                                       \
    SmallFileSystem disk(Storage() / "temp", 256 * 1024);                                                 \
    if (!disk.mounted())                                                                                  \
    GTEST_SKIP() << "no full disk can be made here: " << disk.why()

// A failure box: its caption, and its text from `start` to `end` (a path between).
void ExpectFailureBox(const SeenDialog& box, const std::string& start, const std::string& end) {
    EXPECT_EQ(ecubackup::text::kFailureCaption, box.title.utf8_string());
    const std::string message = box.message.utf8_string();
    EXPECT_EQ(0u, message.rfind(start, 0)) << message;
    EXPECT_TRUE(message.size() > end.size() && message.compare(message.size() - end.size(), end.size(), end) == 0)
        << message;
}

TEST_F(BackupWindow, FirstBackupWithoutAQuestionThenUnchangedWithoutABox) {
    Simulator();
    Run();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(Has(busyTexts, ecubackup::text::kChecking));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kTransferringFrom));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kSuccess));
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, Rom("stock")}, {kSum, Sum("stock")}}), PcFolder());
    // The record is on disk at once, not only at exit.
    EXPECT_NE(std::string::npos, Record().find("=" + kRom)) << Record();

    progressTexts.clear();
    DeviceReady();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(Has(progressTexts, ecubackup::text::kTransferringFrom));
    EXPECT_EQ(2u, PcFolder().size());
}

// What the backup writes in the scratch folder goes when its step ends: a clean exit
// after a run with the device leaves no scratch folder set aside for the next start.
TEST_F(BackupWindow, ACleanExitAfterABackupLeavesNoScratchFolder) {
    Simulator();
    Run();
    DeviceReady();  // the check alone, with nothing to take
    CloseFrame();
    EXPECT_FALSE(fs::exists(Storage() / "temp"));
    for (const auto& e : fs::directory_iterator(Storage()))
        EXPECT_NE(0u, e.path().filename().string().rfind("temp.old-", 0)) << e.path();
}

// Two devices whose backups the device names alike: each keeps a pair of its own, and
// each device's restore sends its own data.
TEST_F(BackupWindow, TwoDevicesWhoseBackupsShareANameEachGetTheirOwnBack) {
    const struct {
        fs::path files;
        std::vector<std::string> settings;
        const char* seed;
    } devices[] = {{temp / "a", {}, "stock"},
                   {temp / "b", {"serial=774999", "ecu-backup=second vehicle"}, "second vehicle"}};
    for (const auto& d : devices) {
        Simulator(d.settings, d.files.string());
        Run();
    }
    EXPECT_TRUE(Boxes().empty()) << "a new device's first backup asks nothing";
    EXPECT_EQ(4u, PcFolder().size());
    for (const auto& d : devices) {
        auto settings = d.settings;
        settings.push_back("ecu-backup=none");
        Simulator(settings, d.files.string());
        AnswerModal(wxID_YES);
        AnswerModal(wxID_OK);  // the device's own word on the import
        Run();
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ("Successfully imported factory ECU data to Kestrix.", Boxes().back().message.utf8_string());
        // The device's files, read once the simulator has stopped.
        CloseFrame();
        simulator.reset();
        EXPECT_EQ(Rom(d.seed), TempDir::read(d.files / sim::kEcuBackupStorePath)) << d.seed;
    }
}

TEST_F(BackupWindow, DifferentBackupAskedWithNoThenYes) {
    Simulator();
    Run();
    Simulator({"ecu-backup=second vehicle"});
    ShowAndAnswer(wxID_NO, "ecu_backup_replace_question");
    Run();
    EXPECT_EQ(1u, shots.size());
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("ECU Data Backup", Boxes()[0].title);
    EXPECT_EQ(ecubackup::text::kDiffers, Boxes()[0].message.utf8_string());
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, Rom("stock")}, {kSum, Sum("stock")}}), PcFolder());

    AnswerModal(wxID_YES);
    DeviceReady();
    const std::string kept = ecubackup::EcuBackupFolder::KeptName(kRom, 0).substr(0, kRom.size() + 1);
    auto folder = PcFolder();
    EXPECT_EQ(Rom("second vehicle"), folder[kRom]);
    EXPECT_EQ(Sum("second vehicle"), folder[kSum]);
    int keptPairs = 0;
    for (const auto& [name, bytes] : folder)
        if (name.rfind(kept, 0) == 0 && name.size() > kSum.size() && name.substr(name.size() - 4) == "_sum") {
            ++keptPairs;
            EXPECT_EQ(Sum("stock"), bytes);
            EXPECT_EQ(Rom("stock"), folder[name.substr(0, name.size() - 4)]);
        }
    EXPECT_EQ(1, keptPairs) << "the first vehicle's backup is kept";
}

// The backup holds the window busy on its own: while its question is open, the end of
// another flow (one with a hold of its own, and one on the plain path) leaves the window
// busy; the backup's own end frees it.
TEST_F(BackupWindow, AnotherFlowsEndLeavesTheBackupHoldingTheWindow) {
    Simulator();
    Run();
    Simulator({"ecu-backup=second vehicle"});
    AnswerModal(wxID_NO);
    Run();
    // Again once the connect's own flows are over: the backup alone holds the window.
    std::vector<std::string> busyWhileAsked;
    AnswerModalWith([&](wxDialog*) {
        const auto note = [&](const char* after) {
            if (!frame->IsBusy() || !frame->GetProgressWindow()->IsShown() || frame->GetCurrentPage()->IsEnabled())
                busyWhileAsked.push_back(std::string("idle after ") + after);
        };
        note("nothing");
        kxm::BusyHold other;
        SendBeginBusy(frame, other, "Another task...", 0);
        SendEndBusy(frame, other);
        note("another flow's end");
        SendUiEvent(frame, EVT_MAIN_END_BUSY, wxEmptyString, -1);
        note("the plain path's end");
        return static_cast<int>(wxID_NO);
    });
    DeviceReady();
    EXPECT_TRUE(busyWhileAsked.empty()) << ::testing::PrintToString(busyWhileAsked);
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->GetCurrentPage()->IsEnabled());
}

TEST_F(BackupWindow, LostBackupRestoredToTheDevice) {
    Simulator();
    Run();
    Simulator({"ecu-backup=none"});
    ShowAndAnswer(wxID_YES, "ecu_backup_restore_question");
    AnswerModal(wxID_OK);  // the device's own word on the import
    Run();
    EXPECT_EQ(1u, shots.size());
    ASSERT_EQ(2u, Boxes().size());
    EXPECT_EQ(ecubackup::text::kMissingOnKX, Boxes()[0].message.utf8_string());
    EXPECT_EQ("ECU Data", Boxes()[1].title);
    EXPECT_EQ("Successfully imported factory ECU data to Kestrix.", Boxes()[1].message.utf8_string());
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kTransferringTo));
    EXPECT_TRUE(Has(progressTexts, ecubackup::text::kSuccess));
    // The device reports its backup back: the next check finds the two the same.
    const size_t seen = SeenDialogs().size();
    DeviceReady();
    EXPECT_EQ(seen, SeenDialogs().size());
    EXPECT_EQ(2u, PcFolder().size());
}

// A recorded data file whose bytes changed since the backup was taken (one byte, the
// same size) is never sent: the restore says why, and the device receives nothing. A
// record of an earlier version, which kept no digest of the data file, sends it as before.
TEST_F(BackupWindow, ARestoreSendsNothingOfADataFileChangedSinceItsBackup) {
    const fs::path files = temp / "device";
    for (const bool earlierRecord : {false, true}) {
        SCOPED_TRACE(earlierRecord ? "a record without the data file's digest" : "the record as taken");
        CloseFrame();
        fs::remove_all(Storage() / "backup");
        fs::remove(Storage() / "KXMSettings.cfg");
        fs::remove_all(files);
        Simulator({}, files.string());
        Run();
        CloseFrame();
        std::string changed = Rom("stock");
        changed[100] = static_cast<char>(changed[100] ^ 1);
        std::ofstream(Storage() / "backup" / kRom, std::ios::binary | std::ios::trunc) << changed;
        if (earlierRecord) {
            std::istringstream lines(TempDir::read(Storage() / "KXMSettings.cfg"));
            std::string kept;
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("BackupData-", 0) != 0)
                    kept += line + "\n";
            std::ofstream(Storage() / "KXMSettings.cfg", std::ios::trunc) << kept;
        }
        const size_t seen = Boxes().size();
        Simulator({"ecu-backup=none"}, files.string());
        AnswerModal(wxID_YES);
        if (earlierRecord)
            AnswerModal(wxID_OK);
        else
            ShowAndAnswer(wxID_OK, "ecu_backup_restore_refused");
        Run();
        const auto boxes = Boxes();
        ASSERT_EQ(seen + 2, boxes.size());
        EXPECT_EQ(ecubackup::text::kMissingOnKX, boxes[seen].message.utf8_string());
        const std::string told = boxes[seen + 1].message.utf8_string();
        CloseFrame();
        simulator.reset();
        if (earlierRecord) {
            EXPECT_EQ("Successfully imported factory ECU data to Kestrix.", told);
            EXPECT_EQ(changed, TempDir::read(files / sim::kEcuBackupStorePath));
            // The device started with its stock backup named holds that one, whatever
            // it imported before: the next connect finds it the same as the record.
            Simulator({"ecu-backup=stock"}, files.string());
            Run();
            EXPECT_EQ(seen + 2, Boxes().size()) << "asked about a backup the device does not hold";
            continue;
        }
        EXPECT_EQ(std::string(ecubackup::text::kRestoreFailed) + "\n\n" + (Storage() / "backup" / kRom).string() +
                      " has changed since the backup was taken; nothing was sent.",
                  told);
        EXPECT_FALSE(fs::exists(files / "dump" / kRom)) << "nothing reached the device";
        EXPECT_FALSE(fs::exists(files / sim::kEcuBackupStorePath));
    }
}

TEST_F(BackupWindow, SettingOffStartsNothing) {
    Simulator();
    fs::create_directories(Storage());
    std::ofstream(Storage() / "KXMSettings.cfg") << "[Manage]\nAutoBackupECUData=0\n";
    Start(true);
    // A device-ready request, as a connect makes, handled with what it queued: a check it
    // began would have begun busy by then.
    auto requests = std::make_shared<int>(0);
    frame->GetPages().front()->Bind(EVT_MAIN_AUTO_BACKUP, [requests](wxCommandEvent& e) {
        ++*requests;
        e.Skip();
    });
    PostUiEvent(frame, EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
    ASSERT_TRUE(PumpUntil([&] { return *requests == 1; }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(Has(busyTexts, ecubackup::text::kChecking));
    EXPECT_FALSE(fs::exists(Storage() / "backup"));
    EXPECT_EQ(nullptr, frame->GetEcuDataBackup()->slot().current());
}

// The device asks whether to replace its exposed copy (one this computer could not keep:
// the device would not send it) while the step holds the connection: the box is on the
// GUI thread, and Eject, which the busy window does not offer, neither blocks the window
// nor does anything; the backup ends without a partial file and the device stays.
TEST_F(BackupWindow, EjectWhileADeviceQuestionIsOpen) {
    const fs::path files = temp / "device";
    fs::create_directories(files / "dump");
    std::ofstream(files / "dump" / kRom) << "an earlier exposed copy";
    Simulator({}, files.string(), {"--refuse", "dump/" + kRom});
    bool ejectReturned = false;
    onShown = [&] {
        // The device waits for this answer while its step holds the connection.
        Command(6000);
        ejectReturned = true;
        Pump(milliseconds(300));  // the window goes on working meanwhile
    };
    ShowAndAnswer(wxID_OK, "ecu_backup_device_question");
    AnswerModal(wxID_OK);  // the new copy is refused too
    Start(true);
    ASSERT_TRUE(PumpUntil([&] { return ejectReturned; }, std::chrono::seconds(20)));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ("ECU Data", Boxes()[0].title);
    EXPECT_EQ("Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?",
              Boxes()[0].message.utf8_string());
    ASSERT_TRUE(WaitForBackupEnd(frame));
    ASSERT_EQ(2u, Boxes().size());
    EXPECT_EQ(std::string(ecubackup::text::kTransferFailed) + " The Kestrix did not send dump/" + kRom +
                  ": it refused.",
              Boxes()[1].message.utf8_string());
    for (const auto& [name, bytes] : PcFolder())
        EXPECT_TRUE(name == kRom || name == kSum) << name;  // whole files only
    EXPECT_TRUE(frame->GetConnection()->isConnected());
    EXPECT_EQ(1u, shots.size());
}

// The device asks whether to replace a copy it exposed before that this computer could
// not keep: Cancel takes no backup, the user is told so, and the flow ends.
TEST_F(BackupWindow, DecliningTheDevicesReplaceQuestionEndsTheBackup) {
    const fs::path files = temp / "device";
    fs::create_directories(files / "dump");
    std::ofstream(files / "dump" / kRom) << "a copy exposed from the device's own menu";
    Simulator({}, files.string(), {"--refuse", "dump/" + kRom});
    AnswerModal(wxID_CANCEL);
    AnswerModal(wxID_OK);
    Run();
    ASSERT_EQ(2u, Boxes().size());
    EXPECT_EQ("Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?",
              Boxes()[0].message.utf8_string());
    EXPECT_EQ(ecubackup::text::kNotTaken, Boxes()[1].message.utf8_string());
    EXPECT_TRUE(PcFolder().empty());
}

// A check that cannot write on this computer (its disk full) says so, with the file and
// the system's reason, and asks nothing that would write to the device: the device's
// checksum file not fetched, or a copy in its "dump/" that this computer does not hold
// not kept (it stays on the device). The status bar then does not say that all is well.
// Once there is room, the next check finds the device's backup as it was.
TEST_F(BackupWindow, ACheckThatCannotWriteOnThisComputerSaysSoAndAsksNothing) {
    const std::string read = "ECU_read_0001.rom";
    const struct {
        const char* name;
        bool dumpRead;  // the device's "dump/" holds a read this computer does not
        const char* shot;
        std::string start, end;
    } cases[] = {
        {"checksum file", false, "ecu_backup_check_failed_on_this_computer",
         std::string(ecubackup::text::kCheckFailed) + "this computer could not write ",
         "/temp/backupcksum: No space left on device."},
        {"dump copy", true, "ecu_backup_dump_not_kept",
         std::string(ecubackup::text::kCheckFailed) + "the backup dump/" + read +
             " could not be kept on this computer: this computer could not write ",
         "/temp/ecu-dump: No space left on device. It stays on the Kestrix. Make room on that disk and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path files = temp / c.name;
        Simulator({}, files.string());
        Run();
        if (c.dumpRead) {
            // Larger than the scratch disk: the window's start-up sweep empties it.
            std::ofstream(files / "dump" / read, std::ios::binary) << std::string(300 * 1024, 'r');
            Simulator({}, files.string());
        }
        const size_t seen = Boxes().size();
        KX_SMALL_SCRATCH_DISK(full);
        ASSERT_TRUE(full.Fill());
        ShowWithRoomAndAnswer(full, c.shot, shots);
        if (c.dumpRead)
            Run();
        else
            DeviceReady();
        full.Room();
        ASSERT_EQ(seen + 1, Boxes().size());
        ExpectFailureBox(Boxes()[seen], c.start, c.end);
        EXPECT_EQ(std::string(ecubackup::text::kFailedStatus), frame->GetRememberedStatusText().utf8_string());

        if (c.dumpRead) {
            CloseFrame();
            EXPECT_TRUE(fs::exists(files / "dump" / read));
        } else {
            DeviceReady();
            EXPECT_EQ(seen + 1, Boxes().size()) << "the device's backup is the one this computer holds";
        }
        auto folder = PcFolder();
        EXPECT_EQ(Rom("stock"), folder[kRom]);
        EXPECT_EQ(Sum("stock"), folder[kSum]);
        CloseFrame();
    }
    EXPECT_EQ(2u, shots.size());
}

// A failed transfer says which side failed and why: the Kestrix refusing to send its
// copy, or this computer unable to write what arrived (its disk full).
TEST_F(BackupWindow, AFailedTransferSaysWhichSideFailedAndWhy) {
    Simulator({}, "", {"--refuse", "dump/" + kRom});
    ShowAndAnswer(wxID_OK, "ecu_backup_transfer_failed_on_the_kestrix");
    Run();
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ(ecubackup::text::kFailureCaption, Boxes()[0].title.utf8_string());
    EXPECT_EQ(std::string(ecubackup::text::kTransferFailed) + " The Kestrix did not send dump/" + kRom +
                  ": it refused.",
              Boxes()[0].message.utf8_string());
    EXPECT_TRUE(PcFolder().empty());

    // The disk fills up once the user has said Yes to a new backup.
    Simulator();
    Run();
    Simulator({"ecu-backup=second vehicle"});
    // Mounted before the window starts: its start-up sweep empties the folder and keeps it.
    KX_SMALL_SCRATCH_DISK(full);
    AnswerModalShown(wxID_YES, [&](wxDialog*) { ASSERT_TRUE(full.Fill()); });
    ShowWithRoomAndAnswer(full, "ecu_backup_transfer_failed_on_this_computer", shots);
    Run();
    full.Room();
    ASSERT_EQ(3u, Boxes().size());
    EXPECT_EQ(ecubackup::text::kDiffers, Boxes()[1].message.utf8_string());
    // The device's checksum file is fetched first.
    ExpectFailureBox(Boxes()[2], std::string(ecubackup::text::kTransferFailed) + " This computer could not write ",
                     "/temp/ecu-backup_sum: No space left on device.");
    EXPECT_EQ((std::map<std::string, std::string>{{kRom, Rom("stock")}, {kSum, Sum("stock")}}), PcFolder())
        << "the earlier backup stays as it was";
    EXPECT_EQ(2u, shots.size());
}

}  // namespace KXMEcuDataBackup_guitest
