// The ECU data backup in the main window, against the simulator process (kxsim): the
// first backup on connect without a question, an unchanged backup without a box, a
// different one with Yes and with No, a lost one restored, the setting off, Eject
// while a device question is open, and the boxes as they look.
#include "tests/kestrix_manager/BackupWindowFixture.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/shell/BusyFlows.h"

#include <wx/msgdlg.h>

#include <fstream>
#include <sys/stat.h>

using namespace kxtest;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

const std::string kRom = sim::kEcuBackupExposedName;
const std::string kSum = kRom + "_sum";

} // namespace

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

TEST_F(BackupWindow, SettingOffStartsNothing) {
    Simulator();
    fs::create_directories(Storage());
    std::ofstream(Storage() / "KXMSettings.cfg") << "[Manage]\nAutoBackupECUData=0\n";
    Start(true);
    Pump(milliseconds(500));
    EXPECT_FALSE(Has(busyTexts, ecubackup::text::kChecking));
    EXPECT_FALSE(fs::exists(Storage() / "backup"));
    EXPECT_EQ(nullptr, frame->GetEcuDataBackup()->slot().current());
}

// The device asks whether to replace its exposed copy while the step holds the
// connection: the box is on the GUI thread, and Eject, which the busy window does not
// offer, neither blocks the window nor does anything; the backup ends without a partial
// file and the device stays.
TEST_F(BackupWindow, EjectWhileADeviceQuestionIsOpen) {
    const fs::path files = temp / "device";
    fs::create_directories(files / "dump");
    std::ofstream(files / "dump" / kRom) << "an earlier exposed copy";
    Simulator({}, files.string());
    bool ejectReturned = false;
    onShown = [&] {
        // The device waits for this answer while its step holds the connection.
        Command(6000);
        ejectReturned = true;
        Pump(milliseconds(300));  // the window goes on working meanwhile
    };
    ShowAndAnswer(wxID_OK, "ecu_backup_device_question");
    Start(true);
    ASSERT_TRUE(PumpUntil([&] { return ejectReturned; }, std::chrono::seconds(20)));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("ECU Data", Boxes()[0].title);
    EXPECT_EQ("Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?",
              Boxes()[0].message.utf8_string());
    ASSERT_TRUE(WaitForBackupEnd(frame));
    for (const auto& [name, bytes] : PcFolder())
        EXPECT_TRUE(name == kRom || name == kSum) << name;  // whole files only
    EXPECT_TRUE(frame->GetConnection()->isConnected());
    EXPECT_EQ(1u, shots.size());
}
