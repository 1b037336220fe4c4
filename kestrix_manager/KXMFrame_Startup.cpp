// The main window's start-up checks and the program update (check, offer, download and
// the installer's start).
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/shell/ProgramIdentity.h"
#include "kestrix_manager/shell/ProgramUpdateFiles.h"
#include "kestrix_manager/KXMAgreements.h"
#include "kestrix_manager/KXMAlternateUrlWarning.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMDownloadSink.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMUpgradeDialog.h"
#include "kestrix_manager/KXMWorkerResult.h"
#include "kxm_core/kxm_update.h"
#include "kxm_core/test_internet.h"
#include "platform/DesktopLaunch.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using KxmCore::KxmUpdate;
using namespace Util::Update;

namespace {

const char* const kUpdatesFolderName = "/KXMUpdates";

// Creates the folder (one level) for the current user only; true when it exists.
bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec)))
        return true;
    return ::mkdir(folder.c_str(), 0700) == 0;
}

} // namespace

void KXMFrame::OnStartupChecks(wxCommandEvent&) {
    Raise();

    // Nothing reaches a server or the device before the user has accepted the
    // agreements; declining ends the program.
    if (!CheckAgreementsAccepted(this)) {
        Close(true);
        return;
    }
    WarnAboutAlternateUpdateUrl(this);

    // Busy from here, before the worker runs: the device's arrival waits for the check,
    // and a check asked for again while one runs follows it. Its hold's Cancel is set
    // only when the window goes: its transfers stop then.
    SendBeginBusy(this, programUpdateCheckHold_, "Contacting update server... (this may take a few seconds)", 1);
    programUpdateCheckWorker_.Request([this] { Thread_CheckProgramUpdate(); });
}

void KXMFrame::Thread_CheckProgramUpdate() {
    // Its busy state was begun by the start-up checks that started it (a check asked for
    // again while one ran finds it ended by that one, and begins it anew).
    kxm::BusyHold& busy = programUpdateCheckHold_;
    if (!busy.held())
        PostBeginBusy(this, busy, "Contacting update server... (this may take a few seconds)", 1);
    PostShowCancel(this, busy, false);
    KXMDownloadSink sink(GetEventHandler());
    const std::string base = kxm::BuildUpdateBaseUrl();
    int result = 0;
    std::string version;
    if (oneclick::test_internet(&sink, base, &busy.cancelFlag())) {
        WriteConfigBool("/Globals/Offline", false);
        const VersionFileParseResult check = KxmUpdate::CheckForUpdate(
            &sink, base, semver::v2::Version(kxm::kProgramVersionText), internalTestMode_, &busy.cancelFlag());
        if (check.result == UPDATE_AVAILABLE) {
            result = 1;
            version = check.package.version.str();
        }
    } else {
        WriteConfigBool("/Globals/Offline", true);
        result = -3;
    }
    PostEndBusy(this, busy);
    PostUiEvent(this, EVT_MAIN_PROGRAM_UPDATE_RESULT, wxString::FromUTF8(version), result);
}

void KXMFrame::PromptProgramUpdate(wxCommandEvent& event) {
    UpdateTitle();
    const int result = event.GetInt();
    if (result == -3) {
        PagePrompts().Message(this,
                              "Kestrix Manager was unable to contact the update server and is now working in offline mode.",
                              "Warning", wxOK | wxICON_EXCLAMATION);
    } else if (result == 1) {
        auto* dialog = new KXMUpgradeDialog(this, "Kestrix Manager Update",
                                            "Kestrix Manager version " + event.GetString() + " is available.");
        const int answer = dialog->ShowModal();
        if (answer == wxID_YES) {
            // Busy from the answer on: the download's first request may be on its way
            // before a begin posted from its thread would be handled.
            SendBeginBusy(this, programUpdateHold_, "Downloading Kestrix Manager update...", 1);
            // Its result reaches the window once the worker has ended: the files it
            // wrote are read then.
            RequestResultEvent(programUpdateDownloadWorker_, this,
                               [this](HeldUiEvent& result) { Thread_DoKXMUpdate(result); });
            dialog->Destroy();
            return;
        }
        PagePrompts().Message(this,
                              "WARNING: Updating Kestrix Manager is required to continue using the software.\n\nThe "
                              "program will now close. If you want to update, reopen Kestrix Manager.",
                              "Kestrix Manager Close Warning", wxOK | wxICON_EXCLAMATION);
        Close(true);
        dialog->Destroy();
        return;
    }
    ConnectAfterProgramUpdateCheck();
}

void KXMFrame::Thread_DoKXMUpdate(HeldUiEvent& outcome) {
    // The download's Cancel is its hold's: the transfers poll it.
    std::atomic<bool>& cancel = programUpdateHold_.cancelFlag();
    PostShowCancel(this, programUpdateHold_, true);
    KXMLogMessage("downloading kxmanager version");
    KXMDownloadSink sink(GetEventHandler());
    const std::string base = kxm::BuildUpdateBaseUrl();
    const fs::path updates = ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() + kUpdatesFolderName;
    std::string version;
    bool ready = false;
    std::string& failure = programUpdateFailure_;
    failure.clear();
    [&] {
        if (!MakeFolder(updates)) {
            KXMLogMessage("failed to create local directory");
            failure = "cannot create the folder " + updates.string();
            return;
        }
        const VersionFileParseResult check = KxmUpdate::CheckForUpdate(
            &sink, base, semver::v2::Version(kxm::kProgramVersionText), internalTestMode_, &cancel);
        if (check.result != UPDATE_AVAILABLE) {
            KXMLogMessage("failed to check for updates");
            failure = "the update server's version file could not be read again";
            return;
        }
        KXMLogMessage("downloading kxmanager update");
        version = check.package.version.str();
        programUpdateFiles_ = check.package.files;
        const fs::path folder = updates / version;
        if (!MakeFolder(folder)) {
            KXMLogMessage("failed to create local directory");
            failure = "cannot create the folder " + folder.string();
            return;
        }
        const std::string url = base + version + "/";
        KXMLogMessage("determining kxmanager download sizes");
        PostFlowEvent(this, programUpdateHold_, EVT_MAIN_PROGRESS_TITLE, "Downloading Kestrix Manager update: ", -1);
        const KxmCore::DownloadSizeResult size = KxmUpdate::GetTotalDownloadSize(&sink, url, &cancel, check.package);
        if (size.result != DOWNLOAD_SUCCEEDED) {
            failure = size.failure;
            return;
        }
        PostUiEvent(this, EVT_MAIN_DOWNLOAD_STARTED, wxEmptyString, size.totalSize);
        if (KxmUpdate::DownloadUpdate(&sink, folder, url, check.package, &cancel, size.fileSizes, &failure) !=
            DOWNLOAD_SUCCEEDED)
            return;
        RemoveOtherFiles(updates.string(), version);
        ready = true;
    }();
    // A Cancel is the user's own doing: nothing to tell.
    if (ready || cancel.load())
        failure.clear();
    PostEndBusy(this, programUpdateHold_);
    outcome.Hold({EVT_MAIN_PROGRAM_UPDATE_DOWNLOADED, version, ready ? 1 : -1});
}

void KXMFrame::LaunchProgramInstaller(wxCommandEvent& event) {
    Raise();
    // What failed is logged and told; the connect the check held back goes ahead either way.
    const auto failed = [this](const char* logged, const char* step, const std::string& why) {
        wxLogMessage(logged, wxString::FromUTF8(why));
        PagePrompts().Message(this, wxString::FromUTF8(kxm::ProgramUpdateFailureText(step, why)),
                              "Kestrix Manager Update", wxOK | wxICON_ERROR);
        ConnectAfterProgramUpdateCheck();
    };
    if (event.GetInt() != 1) {
        if (programUpdateFailure_.empty())
            ConnectAfterProgramUpdateCheck();
        else
            failed("the Kestrix Manager update was not downloaded: %s", "downloaded", programUpdateFailure_);
        return;
    }
    const std::string version = event.GetString().utf8_string();
    const fs::path folder = fs::path(ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() +
                                     kUpdatesFolderName) / version;
    const UpdatePackage package(programUpdateFiles_, Util::Date::SecureDate(), semver::v2::Version(version));
    // The installer is checked once more right before it starts: what lies on disk now
    // is what runs.
    fs::path installer;
    std::string why;
    bool started = KxmUpdate::VerifyInstaller(folder, package, installer, why);
    if (started) {
        std::error_code ec;
        fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, ec);
        started = platform::StartProgram({installer.string(), "/S", "/UPDATE=1"});
        if (!started)
            why = "it could not be run";
    }
    if (started) {
        wxLogMessage("started the Kestrix Manager installer %s", wxString::FromUTF8(installer.string()));
        Close(true);
        return;
    }
    failed("the Kestrix Manager installer was not started: %s", "installed", why);
}

void KXMFrame::ConnectAfterProgramUpdateCheck() {
    if (!connectAfterProgramUpdateCheck_)
        return;
    connectAfterProgramUpdateCheck_ = false;
    StartConnectThread(false, true, 0);
}
