// Entry point and application object of KXManager. One user runs one instance: a
// second start hands its file to the running instance over a local socket that only
// this user can reach, and ends.
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMAgreements.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMOpenFileRelay.h"
#include "kestrix_manager/KXMSessionEnd.h"
#include "kestrix_manager/KXMShellStorage.h"
#include "kestrix_manager/KXMToolkitWarmUp.h"
#include "kestrix_manager/shell/HandOverChannel.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "kestrix_manager/shell/SingleInstanceChannel.h"
#include "kestrix_manager/ShowMessageDialog.h"
#include "platform/InstanceLock.h"
#include "platform/LocalSocketTrust.h"
#include "platform/PrivateRuntimeFolder.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/uilocale.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The first command-line argument as the system gave it (UTF-8 bytes here).
struct CommandLine {
    bool hasArgument = false;
    std::string argument;
};
CommandLine g_commandLine;

// When the program started, for the run log's line on how long the window took.
const std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();

// A second instance has handed over its argument and ends with status 0; one that
// could not ends with status 1.
bool g_handedOver = false;
bool g_notStarted = false;
// The private runtime folder when this run made it: removed at exit if left empty.
std::string g_madeRuntimeFolder;

// The toolkit's choice of GL, when the user has made none: see main().
bool g_glDisabledHere = false;

// A second instance gives the running one (which may be starting) this long to take
// its message.
constexpr std::chrono::milliseconds kHandOverTimeLimit{5000};

// A box, with the text also on the standard error stream, for a start from a terminal.
// The program's own box, as every other: it shows its error icon.
void TellError(const wxString& text) {
    std::fprintf(stderr, "%s\n", text.utf8_str().data());
    ShowMessageDialog(nullptr, text, "Kestrix Manager Error", wxOK | wxICON_ERROR);
}

std::string WorkingFolder() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

} // namespace

class MainApp : public wxApp {
public:
    ~MainApp() override;
    bool OnInit() override;
    int OnExit() override;

    // A path from a second instance, for the Manage page.
    void ReceiveHandOver(const std::string& path);

private:
    // GUI thread: a message of the channel, taken or refused.
    void OnHandOver(const kxm::HandOverEvent& event);
    bool HandOverToRunningInstance(const std::string& socketPath, std::string* why, bool* reached);
    // Tells the user why this start does not run, and makes it end with status 1.
    void NotStarted(const wxString& text);
    void StartServer(const std::string& socketPath);

    KXMFrame* frame_ = nullptr;
    std::unique_ptr<platform::InstanceLock> lock_;
    std::unique_ptr<kxm::HandOverServer> server_;
    std::unique_ptr<KXMOpenFileRelay> relay_;
    std::unique_ptr<KXMToolkitWarmUp> warmUp_;
};

wxDECLARE_APP(MainApp);
wxIMPLEMENT_APP_NO_MAIN(MainApp);

void MainApp::OnHandOver(const kxm::HandOverEvent& event) {
    if (!event.taken) {
        wxLogWarning("%s", wxString::FromUTF8(event.note));
        return;
    }
    auto* frame = dynamic_cast<KXMFrame*>(GetTopWindow());
    if (!frame)
        return;
    frame->Raise();
    // A dialog the window is waiting for stays in front of it.
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
            dialog->Raise();
    if (!event.text.empty())
        ReceiveHandOver(event.text);
}

MainApp::~MainApp() {
    relay_.reset();
    // Releases the instance lock first, then withdraws the channel.
    lock_.reset();
    server_.reset();
}

bool MainApp::OnInit() {
    // The toolkit starts in the C locale, where narrow non-ASCII texts convert to
    // nothing; file names are UTF-8.
    wxUILocale::UseDefault();
    // The toolkit has read it: programs started from here must get the user's setting.
    if (g_glDisabledHere)
        unsetenv("GDK_GL");

    std::string folderError;
    bool madeRuntimeFolder = false;
    const std::string runtimeFolder =
        platform::PrivateRuntimeFolder(kxm::kRuntimeFolderName, &folderError, &madeRuntimeFolder);
    if (madeRuntimeFolder)
        g_madeRuntimeFolder = runtimeFolder;
    const std::string socketPath = kxm::HandOverSocketPath(runtimeFolder);

    // The lock guards the storage folder (settings, run log, temp, backups), so it lives
    // there: two starts with different runtime folders (a terminal without a desktop
    // session, su, ssh) still find each other. Without a usable storage folder, which
    // this run then leaves alone, it lives beside the socket, or in the home folder.
    const std::string storage = kxm::StorageFolderPath();
    const std::string lockFolder = kxm::EnsurePrivateFolder(storage).ok ? storage
                                   : !runtimeFolder.empty()              ? runtimeFolder
                                                                         : wxGetHomeDir().utf8_string();
    lock_ = std::make_unique<platform::InstanceLock>(lockFolder + "/" + kxm::kInstanceCheckerPrefix +
                                                     wxGetUserId().utf8_string());
    if (lock_->state() == platform::InstanceLock::State::HeldByOther) {
        std::string why;
        bool reached = false;
        if (HandOverToRunningInstance(socketPath, &why, &reached)) {
            g_handedOver = true;
            return false;
        }
        // The running instance may have ended meanwhile: then this start is the instance.
        if (lock_->TryAgain() != platform::InstanceLock::State::Held) {
            const wxString text =
                reached ? "Kestrix Manager is already running, but it did not take this request (" +
                              wxString::FromUTF8(why) + "). Please close it and try again."
                        : "Another Kestrix Manager is using the storage folder " + wxString::FromUTF8(lockFolder) +
                              ", and this start cannot reach it to hand its request over (it may run in another "
                              "session). Please close it and try again.";
            NotStarted(text);
            return false;
        }
    }
    if (lock_->state() == platform::InstanceLock::State::Failed) {
        // Without the lock nothing keeps a second instance from clearing this one's files.
        NotStarted("Kestrix Manager cannot make sure that no other Kestrix Manager uses its storage folder: its "
                   "instance lock cannot be used (" +
                   wxString::FromUTF8(lock_->error()) + "). Please remove what stands at that path and start Kestrix Manager again.");
        return false;
    }

    warmUp_ = std::make_unique<KXMToolkitWarmUp>();
    frame_ = new KXMFrame();
    if (g_commandLine.hasArgument && g_commandLine.argument == kxm::kInternalTestModeOption)
        frame_->SetInternalTestMode();
    else
        frame_->ClearInternalTestMode();
    frame_->Show();
    wxLogMessage("main window shown %lld ms after the program started",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - g_started)
                                            .count()));
    SetTopWindow(frame_);
    frame_->Raise();
    KXMSessionEnd::HandleSignals(&frame_->SessionEnd());

    KXMFrame* frame = frame_;
    relay_ = std::make_unique<KXMOpenFileRelay>(
        frame, [frame] { return AgreementsAcceptedThisRun() && !frame->IsBusy(); });

    if (socketPath.empty()) {
        if (!folderError.empty())
            wxLogWarning("%s", wxString::FromUTF8(folderError));
        else
            wxLogWarning("socket path in %s is too long", wxString::FromUTF8(runtimeFolder));
        wxLogMessage("unable to start server");
    } else {
        StartServer(socketPath);
    }
    return true;
}

int MainApp::OnExit() {
    // The window has gone; what it could not save is told now, where nothing else waits.
    const wxString unsaved = KXMShellStorage::TakeUnsavedSettingsNote();
    if (!unsaved.empty()) {
        // A stop request ends the program at once from here on: the box holds nothing.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signal, SIG_DFL);
        TellError(unsaved);
    }
    return wxApp::OnExit();
}

void MainApp::StartServer(const std::string& socketPath) {
    // Only reached while holding the instance lock: starting the server replaces a stale
    // socket of a killed instance. The server reads peers on its own thread; what it
    // hands on reaches the window through the event queue.
    server_ = std::make_unique<kxm::HandOverServer>(
        [this](const kxm::HandOverEvent& event) { CallAfter([this, event] { OnHandOver(event); }); });
    std::string why;
    if (!server_->Start(socketPath, &why) || !platform::IsPrivateSocketFile(socketPath, &why)) {
        server_.reset();
        if (!why.empty())
            wxLogWarning("%s", wxString::FromUTF8(why));
        wxLogMessage("unable to start server");
    }
}

void MainApp::NotStarted(const wxString& text) {
    TellError(text);
    g_notStarted = true;
}

bool MainApp::HandOverToRunningInstance(const std::string& socketPath, std::string* why, bool* reached) {
    wxLogNull quiet;
    *reached = false;
    if (socketPath.empty()) {
        *why = "no channel to it";
        return false;
    }
    // A running instance that does not answer in time must not keep this one waiting.
    const std::string text =
        g_commandLine.hasArgument ? kxm::HandOverPath(g_commandLine.argument, WorkingFolder()) : std::string();
    return kxm::SendHandOverBytes(
        socketPath, kxm::HandOverWireMessage(kxm::kHandOverTopic, kxm::kHandOverFormat, kxm::EncodeHandOver(text)),
        kHandOverTimeLimit, why, reached);
}

void MainApp::ReceiveHandOver(const std::string& path) {
    if (relay_)
        relay_->Receive(path);
}

int main(int argc, char** argv) {
    if (argc > 1) {
        g_commandLine.hasArgument = true;
        g_commandLine.argument = argv[1];
    }
    // Nothing here draws with OpenGL, yet the toolkit loads the whole GL driver stack
    // while it opens the display, the largest single cost before the window shows.
    // A user's own choice stands.
    if (!std::getenv("GDK_GL")) {
        setenv("GDK_GL", "disable", 1);
        g_glDisabledHere = true;
    }
    // Failed toolkit assertions are ignored in the program; Info and above is logged.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    const int status = wxEntry(argc, argv);
    // The lock and the socket went with the application object.
    platform::RemoveFolderIfEmpty(g_madeRuntimeFolder);
    if (g_notStarted)
        return 1;
    return g_handedOver ? 0 : status;
}
