// Closing the program while the ECU data backup shows one of its boxes, or just as it
// is about to show one: the box ends as if cancelled, the flow below it returns, and
// only then does the main window go, with its settings and run log written. Against
// the simulator process. The sanitizer stage runs these under AddressSanitizer, where a
// box destroyed with the window inside its own loop is a free of stack memory.
#include "tests/kestrix_manager/BackupWindowFixture.h"

#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMSessionEnd.h"

#include <wx/app.h>

#include <csignal>
#include <fstream>

namespace ShutdownDuringBackup_guitest {

using namespace kxtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How the program is told to end: its window closed for good (as at the end of the
// desktop session, or by the program itself), or a stop signal.
enum class Ending { Close, Signal };

enum class Box {
    FolderError,
    NotFound,
    Differs,
    MissingOnKX,
    TransferFailed,
    RestoreFailed,
    DeviceQuestion,
    DeviceImportMessage,
};

struct BoxCase {
    Box box;
    const char* name;
    const char* caption;
    std::string message;
};

const BoxCase kBoxes[] = {
    {Box::FolderError, "FolderError", ecubackup::text::kFailureCaption, ecubackup::text::kFolderError},
    {Box::NotFound, "NotFound", ecubackup::text::kCaption, ecubackup::text::kNotFound},
    {Box::Differs, "Differs", ecubackup::text::kCaption, ecubackup::text::kDiffers},
    {Box::MissingOnKX, "MissingOnKX", ecubackup::text::kCaption, ecubackup::text::kMissingOnKX},
    {Box::TransferFailed, "TransferFailed", ecubackup::text::kFailureCaption,
     std::string(ecubackup::text::kTransferFailed) + " The Kestrix was disconnected while it exposed its backup."},
    {Box::RestoreFailed, "RestoreFailed", ecubackup::text::kCaption, ecubackup::text::kRestoreFailed},
    {Box::DeviceQuestion, "DeviceQuestion", "ECU Data",
     "Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?"},
    {Box::DeviceImportMessage, "DeviceImportMessage", "ECU Data",
     "Successfully imported factory ECU data to Kestrix."},
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class ShutdownDuringBackup : public BackupWindow {
protected:
    void TearDown() override {
        BackupWindow::TearDown();
        if (wxTheApp)
            wxTheApp->SetSignalHandler(SIGTERM, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }

    // The simulator and the PC's backup folder such that the next connect's backup
    // shows `box`; the boxes on the way there are answered.
    void Prepare(Box box) {
        switch (box) {
        case Box::FolderError:
            Simulator();
            fs::create_directories(Storage());
            std::ofstream(Storage() / "backup") << "a file where the folder goes";
            return;
        case Box::NotFound:
            Simulator();
            Run();
            fs::remove_all(Storage() / "backup");
            Simulator({"ecu-backup=none"});
            return;
        case Box::Differs:
            Simulator();
            Run();
            Simulator({"ecu-backup=second vehicle"});
            return;
        case Box::MissingOnKX:
            Simulator();
            Run();
            Simulator({"ecu-backup=none"});
            return;
        case Box::TransferFailed:
            // The device leaves while it exposes its backup.
            Simulator({}, "", {"--task-fault", "gone-mid-task:expose_user"});
            return;
        case Box::RestoreFailed:
        case Box::DeviceImportMessage:
            Simulator();
            Run();
            if (box == Box::RestoreFailed)
                Simulator({"ecu-backup=none"}, "", {"--task-fault", "refused:import_user"});
            else
                Simulator({"ecu-backup=none"});
            AnswerModal(wxID_YES);  // restore it
            return;
        case Box::DeviceQuestion: {
            const fs::path files = temp / "device";
            fs::create_directories(files / "dump");
            std::ofstream(files / "dump" / sim::kEcuBackupExposedName) << "an earlier exposed copy";
            // One this computer cannot keep (the device will not send it): the device asks.
            Simulator({}, files.string(), {"--refuse", std::string("dump/") + sim::kEcuBackupExposedName});
            return;
        }
        }
    }

    // A main window that connects; the program is ended as `how` says.
    void StartWindow(Ending how) {
        CloseFrame();
        frame = new KXMFrame;
        if (how == Ending::Signal)
            KXMSessionEnd::HandleSignals(&frame->SessionEnd());
        frame->Show();
    }
    void End(Ending how) {
        if (how == Ending::Signal)
            std::raise(SIGTERM);
        else
            frame->Close(true);
    }
    // Waits until the main window has gone; its run log then ends the session.
    void ExpectWindowGoneCleanly() {
        wxWeakRef<wxWindow> alive(frame);
        ASSERT_TRUE(PumpUntil([&] { return !alive; }, 60s)) << "the main window is still there";
        frame = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window)) {
                EXPECT_FALSE(dialog->IsModal()) << dialog->GetTitle().utf8_string();
            }
        const std::string log = TempDir::read(Storage() / "log.txt");
        ASSERT_GE(log.size(), 27u);
        EXPECT_EQ(": *** session finished ***\n", log.substr(log.size() - 27)) << log;
    }
};

class WithTheBoxOpen : public ShutdownDuringBackup,
                       public ::testing::WithParamInterface<std::tuple<BoxCase, Ending>> {};

TEST_P(WithTheBoxOpen, TheBoxEndsAndThenTheWindowGoes) {
    const BoxCase& box = std::get<0>(GetParam());
    const Ending how = std::get<1>(GetParam());
    Prepare(box.box);
    // The box shows for real (a message box passes the modal hook twice); nothing
    // answers it for a long while: the end of the program must end it.
    AnswerModalLater(wxID_OK, 100s);
    AnswerModalLater(wxID_OK, 100s);
    bool ended = false;
    StartWindow(how);
    wxWeakRef<wxWindow> alive(frame);
    shooter_.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!alive)
            return;
        if (frame->SessionEnd().OpenModalCount() == 0) {
            shooter_.StartOnce(20);
            return;
        }
        ended = true;
        End(how);
    });
    shooter_.StartOnce(20);
    ExpectWindowGoneCleanly();
    ASSERT_TRUE(ended) << "no box showed";
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(box.caption, Boxes().back().title);
    EXPECT_EQ(box.message, Boxes().back().message.utf8_string());
}

INSTANTIATE_TEST_SUITE_P(Backup, WithTheBoxOpen, ::testing::Combine(::testing::ValuesIn(kBoxes),
                                                                      ::testing::Values(Ending::Close, Ending::Signal)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Ending::Close ? "_Close" : "_Signal");
                         });

// The device leaves during the backup and the program is ended just as the failure
// event arrives: the window is already on its way when the flow would show its box,
// which therefore never opens (its loop would bring the window's destruction while
// the box still lived).
class JustBeforeABox : public ShutdownDuringBackup, public ::testing::WithParamInterface<Ending> {};

TEST_P(JustBeforeABox, TheBoxNeverOpensAndTheWindowGoes) {
    const Ending how = GetParam();
    Prepare(Box::TransferFailed);
    // Were it asked for, the box would show for real.
    AnswerModalLater(wxID_OK, 100s);
    AnswerModalLater(wxID_OK, 100s);
    StartWindow(how);
    bool ended = false;
    frame->GetEcuDataBackup()->Bind(EVT_ECU_BACKUP_TRANSFER_FAILED, [&](wxCommandEvent& event) {
        ended = true;
        // What the signal handler calls, here at once rather than at the next idle time.
        if (how == Ending::Signal)
            frame->SessionEnd().Request();
        else
            frame->Close(true);
        event.Skip();
    });
    ExpectWindowGoneCleanly();
    EXPECT_TRUE(ended) << "the transfer did not fail";
    EXPECT_EQ(2u, DropModalAnswers()) << "the box was asked for";
}

INSTANTIATE_TEST_SUITE_P(Backup, JustBeforeABox, ::testing::Values(Ending::Close, Ending::Signal),
                         [](const auto& info) { return info.param == Ending::Close ? "Close" : "Signal"; });

}  // namespace ShutdownDuringBackup_guitest
