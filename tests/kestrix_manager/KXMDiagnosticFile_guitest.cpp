// The diagnostic file through the main window, against the simulator process and the
// fake web API: asked for from the device information dialog with a note and a copy,
// the archive the device built reaches the server byte for byte and lands on this
// computer for its owner only, while a second request is refused at once; then the
// device's and the server's failures, the save refused, and no device at all, each
// with its message and the Updates page told once per run.
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KxInfoDialog.h"
#include "kestrix_manager/diagnostic/DiagnosticFile.h"
#include "platform/UserFolders.h"
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/device/KXRunTask.h"
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/SyscallTracer.h"
#include "tests/webapi/WebApiFixture.h"
#include "Util/Md5.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <sys/stat.h>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kNotRetrieved = "The diagnostic file could not be retrieved from the Kestrix.";

std::string Gunzip(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return {};
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : std::string();
}

class DiagnosticFileWindow : public kxtest::ManagePageTest {
protected:
    void SetUp() override {
        ManagePageTest::SetUp();
        // The fake web API over https; the program trusts the test CA.
        ASSERT_TRUE(product::SetOverride("WebApiHost", "127.0.0.1:" + std::to_string(api.port())));
        webapi::set_alternate_base_url(std::string());
        webapi::clear_device_token();
        webapi::clear_authenticator();
        // Stand-ins for the desktop's file manager tools record what they were asked.
        const auto tool = temp.write("bin/gdbus", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                                      temp.str() + "/explorer\"\nexit 0\n");
        chmod(tool.c_str(), 0755);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (temp.str() + "/bin:" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        ManagePageTest::TearDown();
        setenv("PATH", oldPath.c_str(), 1);
        webapi::clear_device_token();
        webapi::clear_authenticator();
        product::SetOverride("WebApiHost", "");
    }

    void StartAll(std::vector<std::string> simArgs) {
        StartSimulator(std::move(simArgs));
        Start();
        // The firmware check on connect opens a web API session; each test starts
        // without one and earns it where it needs it.
        ASSERT_TRUE(kxtest::WaitForConnectFlows(frame));
        frame->GetConnection()->setWebSessionActive(false);
        webapi::clear_device_token();
        webapi::clear_authenticator();
        frame->GetPages()[1]->Bind(EVT_MAIN_RESUME_PENDING, [this](wxCommandEvent& e) {
            ++resumed;
            e.Skip();
        });
        frame->Bind(EVT_MAIN_BEGIN_BUSY, [this](wxCommandEvent& e) {
            busyTexts.push_back(e.GetString().utf8_string());
            e.Skip();
        });
        frame->Bind(EVT_MAIN_PROGRESS, [this](wxCommandEvent& e) {
            progressTexts.push_back(e.GetString().utf8_string());
            e.Skip();
        });
    }
    // The session the firmware check earns for the connected device.
    void EarnSession() {
        auto connection = frame->GetConnection();
        webapi::set_authenticator([connection] {
            return connection->isConnected() &&
                   kxm_data_collection::EstablishSusSession(*connection) == webapi::kAuthIssued;
        });
        ASSERT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthIssued);
        connection->setWebSessionActive(true);
    }
    std::string ArchiveName() {
        return "kx_info-" + FormatDeviceIdString(frame->GetConnection()->settings()) + ".tar.gz";
    }
    // Asks as the device information dialog's button does.
    void Request() { PostUiEvent(frame->GetPages().front(), EVT_MAIN_GET_DIAG_FILE, wxEmptyString, -1); }
    // Waits until `runs` runs in all have been handled, the events they posted included.
    bool WaitForRuns(int runs) {
        return PumpUntil([&] { return resumed >= runs && !frame->IsDiagnosticFileRunning() && !frame->IsBusy(); },
                         std::chrono::seconds(30)) &&
               WaitForQuietLoop();
    }
    // The save dialog, answered with `path` (empty: Cancel); it records what it proposed.
    void AnswerSave(const std::string& path) {
        AnswerModalWith([this, path](wxDialog* d) {
            auto* files = dynamic_cast<wxFileDialog*>(d);
            EXPECT_TRUE(files);
            if (!files)
                return static_cast<int>(wxID_CANCEL);
            proposed.push_back(files->GetMessage().utf8_string() + ": " + files->GetFilename().utf8_string());
            folders.push_back(files->GetDirectory().utf8_string());
            if (path.empty())
                return static_cast<int>(wxID_CANCEL);
            // The toolkit's chooser takes a path only while it is on the screen.
            files->Show();
            files->SetPath(wxString::FromUTF8(path));
            PumpUntil([&] { return files->GetPath() == wxString::FromUTF8(path); });
            EXPECT_EQ(files->GetPath().utf8_string(), path);
            files->Hide();
            return static_cast<int>(wxID_OK);
        });
    }
    // The note dialog answered OK, with "Also save a copy on this computer" ticked or not.
    void AnswerNote(bool copy) {
        AnswerModalWith([copy](wxDialog* d) {
            for (wxWindow* w : d->GetChildren())
                if (auto* box = dynamic_cast<wxCheckBox*>(w))
                    box->SetValue(copy);
            return static_cast<int>(wxID_OK);
        });
    }
    // What the status bar shows.
    std::string Status() const { return frame->GetStatusBar()->GetStatusText(0).utf8_string(); }
    std::string RunLog() const {
        return kxtest::TempDir::read(std::filesystem::path(kxm::StorageFolderPath()) / kxm::kRunLogFileName);
    }
    bool WaitForStatus(const std::string& text) {
        return PumpUntil([&] { return Status() == text; }, std::chrono::seconds(10));
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        for (const auto& d : SeenDialogs())
            out.push_back(d.title.utf8_string() + (d.message.empty() ? "" : ": " + d.message.utf8_string()));
        return out;
    }
    bool DeviceHoldsArchive() {
        for (const auto& e : std::filesystem::directory_iterator(deviceFolder / "dump"))
            if (e.path().filename().string().rfind("kx_info-", 0) == 0)
                return true;
        return false;
    }

    sim::servers::FakeWebApi api{sim::servers::Scheme::Https};
    std::string oldPath;
    int resumed = 0;
    std::vector<std::string> busyTexts, progressTexts, proposed, folders;
};

// The save dialog opens in the user's documents folder, then where the user last saved
// one, never in the program's working folder.
TEST_F(DiagnosticFileWindow, TheSaveOpensInTheDocumentsFolderThenWhereTheLastOneWent) {
    StartAll({});
    const std::string documents = platform::UserDocumentsFolder();
    std::filesystem::create_directories(documents);
    const auto elsewhere = temp.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // No web API session: the save dialog comes at once.
    AnswerSave((elsewhere / ArchiveName()).string());
    Request();
    ASSERT_TRUE(WaitForRuns(1));
    // Saved rather than uploaded: the status bar says where.
    EXPECT_TRUE(WaitForStatus("Diagnostic file saved to " + (elsewhere / ArchiveName()).string() + "."))
        << Status();
    AnswerSave("");
    Request();
    ASSERT_TRUE(WaitForRuns(2));
    EXPECT_EQ(folders, (std::vector<std::string>{documents, elsewhere.string()}));
}

TEST_F(DiagnosticFileWindow, UploadsTheDevicesArchiveWithTheNoteSavesACopyAndRefusesASecondRequest) {
    // A large capture keeps the run going long enough to ask again while it runs.
    StartAll({"--set", "diagnostic-capture-bytes=1000000"});
    EarnSession();

    // The device information dialog offers the button; the dialog ended with it starts
    // the flow.
    AnswerModalWith([](wxDialog* d) {
        wxWindow* button = wxWindow::FindWindowByLabel("&Get Diagnostic File", d);
        EXPECT_TRUE(button);
        return button ? button->GetId() : static_cast<int>(wxID_CANCEL);
    });
    // The note dialog, filled in as a user does: a note longer than the limit whose
    // 1000th character is not ASCII, and the copy ticked.
    const std::wstring typed = std::wstring(999, L'n') + L"\u00e9" + L"cut off";
    AnswerModalWith([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Diagnostic File Note");
        wxTextCtrl* note = nullptr;
        wxCheckBox* copy = nullptr;
        for (wxWindow* w : d->GetChildren()) {
            if (auto* t = dynamic_cast<wxTextCtrl*>(w))
                note = t;
            if (auto* c = dynamic_cast<wxCheckBox*>(w))
                copy = c;
        }
        EXPECT_TRUE(note && copy);
        if (!note || !copy)
            return static_cast<int>(wxID_CANCEL);
        note->ChangeValue(L"The car idles rough after map 2 \u2013 caf\u00e9 stop");
        copy->SetValue(true);
        d->Show();
        PumpUntil([&] { return d->IsShownOnScreen(); });
        WaitForQuietLoop();
        SaveScreenshot("diagnostic_note_dialog");
        d->Hide();
        note->ChangeValue(typed);
        return static_cast<int>(wxID_OK);
    });
    const auto saved = temp.path() / "saved" / ArchiveName();
    std::filesystem::create_directories(saved.parent_path());
    AnswerSave(saved.string());

    // The device information tool, as the toolbar sends it.
    wxCommandEvent tool(wxEVT_MENU, 6001);
    tool.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(tool);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsDiagnosticFileRunning() && frame->IsBusy(); }));

    // Asked again while it runs: refused at once, no second dialog, no second run.
    const auto asked = Clock::now();
    SendUiEvent(frame, EVT_MAIN_GET_DIAG_FILE, wxEmptyString, -1);
    EXPECT_LT(Clock::now() - asked, kxtest::kFaultHold) << "the window froze on the second request";
    EXPECT_TRUE(frame->IsDiagnosticFileRunning());

    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Kestrix Info", "Diagnostic File Note", ""}));
    EXPECT_EQ(proposed, std::vector<std::string>{"Save diagnostic file: " + ArchiveName()});
    EXPECT_EQ(busyTexts, std::vector<std::string>{"Retrieving diagnostic file from Kestrix, this may take a minute or two..."});
    EXPECT_EQ(progressTexts, std::vector<std::string>{"Uploading diagnostic file..."});
    EXPECT_TRUE(WaitForStatus("Diagnostic file uploaded to VREX successfully and saved to " + saved.string() + "."))
        << Status();
    EXPECT_EQ(resumed, 1);

    // What the server took is what the device built, byte for byte, with its note cut
    // to 1000 characters and sent as UTF-8.
    const auto uploads = api.diagnosticUploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string copy = kxtest::TempDir::read(saved);
    std::string md5;
    Md5Hex(copy.data(), copy.size(), md5);
    EXPECT_EQ(uploads[0].md5, md5);
    EXPECT_EQ(uploads[0].size, copy.size());
    EXPECT_EQ(uploads[0].filename, ArchiveName());
    EXPECT_EQ(uploads[0].originalSerial, kxm_data_collection::FormatOriginalSerial(*frame->GetConnection()));
    EXPECT_EQ(uploads[0].notes, std::string(999, 'n') + "\xC3\xA9");
    const std::string tar = Gunzip(copy);
    const std::string id = FormatDeviceIdString(frame->GetConnection()->settings());
    EXPECT_NE(tar.find("identification=" + id + "\n"), std::string::npos) << "not the device's archive";
    EXPECT_FALSE(DeviceHoldsArchive());

    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(PumpUntil([&] { return kxtest::TempDir::read(temp.path() / "explorer").find(saved.filename().string()) !=
                                       std::string::npos; }));
}

TEST_F(DiagnosticFileWindow, FailuresTellTheUserAndEveryRunLetsTheUpdatesPageGoOn) {
    StartAll({"--task-fault", "refused:diagnostic_file delete"});

    // The device does not run the delete task: no upload, no save. The request, handled
    // at once as its posted event is, leaves the window busy before its worker has run.
    // While the box shows, the status bar tells this outcome (not an earlier one's), and
    // the run log says what the box does not.
    std::string statusAtBox;
    AnswerModalWith([&](wxDialog*) {
        PumpUntil([&] { return Status() == kNotRetrieved; }, std::chrono::seconds(10));
        statusAtBox = Status();
        return static_cast<int>(wxID_OK);
    });
    SendUiEvent(frame->GetPages().front(), EVT_MAIN_GET_DIAG_FILE, wxEmptyString, -1);
    EXPECT_TRUE(frame->IsBusy()) << "the run began busy only from its worker";
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(Titles(), std::vector<std::string>{"Error: Your Kestrix firmware does not support this function."});
    EXPECT_EQ(statusAtBox, kNotRetrieved);
    EXPECT_NE(RunLog().find("\"diagnostic_file delete\" did not run to its end: the Kestrix refused the task or "
                            "does not have it"),
              std::string::npos);
    EXPECT_EQ(resumed, 1);

    // No web API session: no note dialog, the save dialog at once with the archive's
    // name; cancelled, nothing is saved and the status bar keeps its text.
    const std::string status = Status();
    AnswerSave("");
    Request();
    ASSERT_TRUE(WaitForRuns(2));
    EXPECT_EQ(proposed, std::vector<std::string>{"Save diagnostic file: " + ArchiveName()});
    EXPECT_EQ(SeenDialogs().size(), 2u);
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(api.count("POST", "api/v1/diagnostics"), 0);
    EXPECT_EQ(resumed, 2);

    // The server fails the upload: the question; No saves nothing; Yes opens the save,
    // which fails.
    EarnSession();
    api.setDiagnosticsStatus(500);
    const std::string question =
        "Upload Failed: The diagnostic file could not be uploaded to VREX. Would you like to save it locally?";
    AnswerModal(wxID_OK);  // the note dialog, as it comes
    AnswerModal(wxID_NO);
    Request();
    ASSERT_TRUE(WaitForRuns(3));
    EXPECT_EQ(Titles().back(), question);
    // Nothing saved: the status bar tells the upload's failure.
    EXPECT_TRUE(WaitForStatus("The diagnostic file could not be uploaded to VREX.")) << Status();
    AnswerModal(wxID_CANCEL);  // the note dialog closed: the flow goes on
    AnswerModal(wxID_YES);
    // A folder in the way of the chosen name: not even root can write there.
    const auto blocked = temp.path() / "saves" / "x.tar.gz";
    std::filesystem::create_directories(blocked);
    AnswerSave(blocked.string());
    AnswerModal(wxID_OK);
    Request();
    ASSERT_TRUE(WaitForRuns(4));
    const auto titles = Titles();
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles[titles.size() - 3], question);
    EXPECT_EQ(titles.back(), "Error: Failed to save the diagnostic file.\nThis computer could not write " +
                                 blocked.string() + ": Is a directory.");
    EXPECT_TRUE(WaitForStatus("Failed to save the diagnostic file; it could not be uploaded to VREX either."))
        << Status();
    // Yes again, and the copy saved: the status bar still says the upload failed, first.
    AnswerModal(wxID_OK);  // the note dialog
    AnswerModal(wxID_YES);
    const auto kept = temp.path() / "saves" / "kept.tar.gz";
    AnswerSave(kept.string());
    Request();
    ASSERT_TRUE(WaitForRuns(5));
    EXPECT_TRUE(WaitForStatus("The diagnostic file could not be uploaded to VREX; it was saved to " + kept.string() +
                              "."))
        << Status();
    EXPECT_EQ(api.count("POST", "api/v1/diagnostics"), 3);
    EXPECT_TRUE(api.diagnosticUploads().empty());
    EXPECT_FALSE(DeviceHoldsArchive());
    EXPECT_EQ(resumed, 5);

    // No device (the session it had is still on record): the message alone, with no
    // note dialog and no busy state.
    simulator->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected(); }, std::chrono::seconds(10)));
    busyTexts.clear();
    AnswerModal(wxID_OK);
    Request();
    ASSERT_TRUE(PumpUntil([&] { return resumed == 6; }, std::chrono::seconds(10)));
    EXPECT_EQ(Titles().back(), "Error: Kestrix must be connected.") << testing::PrintToString(Titles());
    EXPECT_TRUE(busyTexts.empty());
}

// The device goes silent while it builds the archive (a capture too large for it): the
// run ends with the box of a task not run to its end, and the run log says what the box
// does not.
TEST_F(DiagnosticFileWindow, ADeviceSilentWhileBuildingTheArchiveEndsWithTheBoxAndTheLogSaysWhy) {
    StartAll({"--task-fault", "never-finish:diagnostic_file create"});
    const auto idle = KXRunTask::defaultIdleLimit();
    struct RestoreIdle {
        std::chrono::milliseconds limit;
        ~RestoreIdle() { KXRunTask::setDefaultIdleLimit(limit); }
    } restore{idle};
    KXRunTask::setDefaultIdleLimit(milliseconds(500));
    AnswerModal(wxID_OK);
    Request();
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(Titles(), std::vector<std::string>{"Error: Your Kestrix firmware does not support this function."});
    EXPECT_NE(RunLog().find("\"diagnostic_file create\" did not run to its end: the Kestrix sent nothing for too "
                            "long"),
              std::string::npos)
        << RunLog();
}

// The status bar says how the last run ended, the copy's save included: an upload that
// went through with a copy that could not be saved, then uploads that failed whose copy
// could not be saved either. The copies go onto a full disk: the box says it was this
// computer that could not write it, and why.
TEST_F(DiagnosticFileWindow, TheStatusBarTellsTheLastOutcomeAndAFullDiskSaveSaysWhy) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    StartAll({});
    EarnSession();
    const auto target = temp.path() / "full" / ArchiveName();
    std::filesystem::create_directories(target.parent_path());
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        if (run > 1)
            api.setDiagnosticsStatus(500);
        AnswerNote(run == 1);  // the copy asked for with the note, or
        if (run > 1)
            AnswerModal(wxID_YES);  // the question after the failed upload
        AnswerSave(target.string());
        AnswerModal(wxID_OK);  // the box that says why
        // Only the rename to the chosen name fails, as on a disk that has just filled.
        kxtest::SyscallTracer full(kxtest::SyscallTracer::ThisThread(),
                                   {"rename,renameat,renameat2", "error=ENOSPC", 1, {target.filename().string()}});
        ASSERT_TRUE(full.attached());
        Request();
        ASSERT_TRUE(WaitForRuns(run));
        EXPECT_TRUE(WaitForStatus(run == 1 ? "Failed to save the diagnostic file on this computer; it was uploaded "
                                             "to VREX successfully."
                                           : "Failed to save the diagnostic file; it could not be uploaded to "
                                             "VREX either."))
            << Status();
        EXPECT_EQ(Titles().back(), "Error: Failed to save the diagnostic file.\nThis computer could not write " +
                                       target.string() +
                                       ": No space left on device. Make room on that disk and try again.");
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(api.diagnosticUploads().size(), 1u);
}

} // namespace
