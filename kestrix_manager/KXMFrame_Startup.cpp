// The main window's start-up checks, and its handlers of the program update and of
// the diagnostic file. The program update check and the diagnostic file come with the
// online services; until then the check finds no newer version (so the first
// connection follows) and the diagnostic file is only logged.
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/KXMAgreements.h"
#include "kestrix_manager/KXMAlternateUrlWarning.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

void KXMFrame::OnStartupChecks(wxCommandEvent&) {
    Raise();

    // Nothing reaches a server or the device before the user has accepted the
    // agreements; declining ends the program.
    if (!CheckAgreementsAccepted(this)) {
        Close(true);
        return;
    }
    WarnAboutAlternateUpdateUrl(this);

    JoinHolder(programUpdateCheckThread_);
    programUpdateCheckThread_ = std::make_shared<std::thread>([this] { Thread_CheckProgramUpdate(); });
}

void KXMFrame::Thread_CheckProgramUpdate() {
    // A Cancel of an earlier task must not abort this check.
    cancelRequested_.store(false);
    programUpdateBusy_.store(true);
    // No update server is asked yet: there is no newer version.
    const int result = 0;
    programUpdateBusy_.store(false);
    PostUiEvent(this, EVT_MAIN_PROGRAM_UPDATE_RESULT, wxEmptyString, result);
}

void KXMFrame::PromptProgramUpdate(wxCommandEvent& event) {
    JoinHolder(programUpdateCheckThread_);
    UpdateTitle();
    const int result = event.GetInt();
    if (result == -3) {
        wxMessageBox("Kestrix Manager was unable to contact the update server and is now working in offline mode.",
                     "Warning", wxOK | wxICON_WARNING, this);
    } else if (result == 1) {
        // The offer of a newer version comes with the program update.
        wxLogMessage("a newer version of Kestrix Manager is available: %s", event.GetString());
        return;
    }
    programUpdateBusy_.store(false);
    ConnectAfterProgramUpdateCheck();
}

void KXMFrame::LaunchProgramInstaller(wxCommandEvent& event) {
    Raise();
    if (event.GetInt() == 1) {
        // Starting the installer comes with the program update.
        wxLogMessage("the program update is ready to install");
        return;
    }
    ConnectAfterProgramUpdateCheck();
}

void KXMFrame::ConnectAfterProgramUpdateCheck() {
    if (!connectAfterProgramUpdateCheck_)
        return;
    connectAfterProgramUpdateCheck_ = false;
    StartConnectThread(false, true, 0);
}

void KXMFrame::StartDiagnosticFile(wxCommandEvent&) {
    // Gathering and sending the diagnostic file comes with the online services.
    wxLogMessage("diagnostic file requested");
}

void KXMFrame::OnDiagnosticFileResult(wxCommandEvent&) {}
