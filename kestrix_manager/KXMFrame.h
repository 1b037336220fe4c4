#pragma once
// The program's main window: it performs the start-up and the orderly shut-down,
// holds the device connection for the program's lifetime, switches between the
// pages with its toolbar, shows the progress window while work runs, keeps the status
// bar and the title, and carries the results that workers post to the screen.
//
// Split by concern: KXMFrame.cpp (construction, layout, pages, busy state, title,
// commands, shut-down), KXMFrame_Progress.cpp (busy, progress, pulse and download
// handlers), KXMFrame_Connect.cpp (the connect worker and the device's arrival and
// removal), KXMFrame_Startup.cpp (start-up checks and the program update),
// KXMFrame_Diagnostic.cpp (the diagnostic file).
#include "Util/Stopwatch.h"
#include "Util/Update/UpdatePackage.h"
#include "kestrix_manager/shell/BusyFlows.h"
#include "kestrix_manager/shell/ConnectWorker.h"
#include "kestrix_manager/shell/DownloadStats.h"
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/shell/GaugePulse.h"
#include "kestrix_manager/KXMSessionEnd.h"
#include "kestrix_manager/KXMShellStorage.h"
#include "kestrix_manager/KXMWorkerResult.h"
#include "kestrix_manager/KxInfoDialog.h"
#include "kestrix_manager/device/UsbDeviceNotification.h"
#include "kestrix_manager/manage/WorkerSlot.h"

#include <wx/frame.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KXConnection;
class KXMDownloadEvent;
class KXMEcuDataBackup;
class KXMPanel;
struct KXMPageTool;
class KXMProgressWindow;
class wxToolBar;
namespace kxm {
class DiagnosticFile;
}

// The device information dialog's extra button for this device: "&Get Diagnostic File",
// which sends EVT_MAIN_GET_DIAG_FILE to page once the dialog has ended (from where it
// reaches the main window);
// none when the device does not offer the diagnostic file.
std::optional<KxInfoDialogButton> DeviceInfoExtraButton(const KXConnection& connection, wxWindow* page);

class KXMFrame : public wxFrame, private UsbNotificationWindow {
public:
    // Builds the window and performs the start-up; the start-up checks follow once
    // the event loop runs.
    KXMFrame();
    ~KXMFrame() override;

    void SetInternalTestMode() { internalTestMode_ = true; }
    void ClearInternalTestMode() { internalTestMode_ = false; }
    bool IsInternalTestMode() const { return internalTestMode_; }

    // Shows page index (0 Manage, 1 Updates, 2 Options); nothing for a page that does
    // not exist or is shown already.
    void SelectPage(int index);
    // Enters or leaves the busy state (the progress window over this window, the
    // current page and the device tools disabled). Entering holds it for the flow of
    // `token`; leaving it here ends every flow that holds it; EVT_MAIN_END_BUSY ends
    // only its own flow's (see BusyFlows). The toolkit repaints what changed in its
    // own time.
    void SetBusy(bool busy, const wxString& text, bool pulse, int token = 0);
    void UpdateTitle();
    // Starts the connect worker unless one runs; a user request made while one runs
    // runs afterwards, any other is dropped. GUI thread only.
    void StartConnectThread(bool userRequest, bool promptSuppressed, int waitMs);

    // Busy means the progress window is shown (as this window showed it: the toolkit's
    // own shown flag can lag behind a quick show and hide).
    bool IsBusy() const;
    // The busy flow the progress window shows (its token; 0 when none): the one its
    // Cancel stops.
    int ShownBusyFlow() const;
    // Runs work now when the window is not busy, else once no flow holds it busy any
    // more (from the event loop, after the last end was handled). What still waits when
    // the window goes is dropped. GUI thread only.
    void WhenNotBusy(std::function<void()> work);
    // The progress window, built now if the window has not built it yet.
    KXMProgressWindow* GetProgressWindow();
    // Every page, built now if the window has not built them yet. GUI thread only.
    const std::vector<KXMPanel*>& GetPages();
    KXMPanel* GetCurrentPage() const { return currentPage_; }
    int GetCurrentPageIndex() const { return currentPageIndex_; }
    // The text last written to the status bar through EVT_MAIN_STATUS_TEXT.
    const wxString& GetRememberedStatusText() const { return statusText_; }
    std::shared_ptr<KXConnection> GetConnection() const { return connection_; }
    const std::string& GetStorageFolder() const { return storage_.StorageFolder(); }
    bool IsPrimaryPulseRunning() const { return primaryPulse_.IsRunning(); }
    bool IsSecondaryPulseRunning() const { return secondaryPulse_.IsRunning(); }
    bool IsConnectRunning() const { return connectGate_.IsRunning(); }
    KXMEcuDataBackup* GetEcuDataBackup() const { return ecuBackup_.get(); }
    // A diagnostic file run is under way (from its start until its result was handled).
    bool IsDiagnosticFileRunning() const;
    // The end of the program: the close ends open dialogs before the window goes.
    KXMSessionEnd& SessionEnd() { return sessionEnd_; }
    // The least client size shows every page's content whole, as far as the screen
    // allows; the window grows to it. A page calls it when what it shows changed.
    void FitMinimumToPages();

private:
    // The toolbar's Connect and Device Info tools.
    static constexpr int kConnectTool = 6000;
    static constexpr int kDeviceInfoTool = 6001;

    void FocusPage(wxWindow* page);
    class ConnectBridge;

    // Construction.
    void CreateLayout();
    void AddPageTool(const KXMPageTool& tool);
    void AttachPage(KXMPanel* page);
    // Builds the pages not shown at start and the progress window; nothing once they
    // exist.
    void BuildDeferredParts();
    void BuildToolBar();
    void RestoreGeometry();
    void SaveGeometry();
    // Tool 6000 as Connect (not connected) or Eject KX.
    void SetConnectTool(bool connected);
    void EjectDevice();
    void OpenDeviceInfo();

    // Device notifications.
    bool hasNativeHandle() const override;
    bool isMainWindow() const override { return true; }
    void queueUsbDeviceEvent(UsbDeviceEvent event) override;

    // Window and command handlers.
    void OnClose(wxCloseEvent& event);
    void OnPageTool(wxCommandEvent& event);
    void OnToolEnter(wxCommandEvent& event);
    void OnCommand(wxCommandEvent& event);
    // Whether the command of a shortcut or tool may run now (see kxm::CommandMayRun).
    bool CommandEnabled(int id) const;
    void OnOpenFile(wxCommandEvent& event);
    void OnStatusText(wxCommandEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnMove(wxMoveEvent& event);
    // Keeps the keyboard in the window when the control that held it goes.
    void OnIdle(wxIdleEvent& event);
    // Escape while work runs is the progress window's Cancel.
    void OnCharHook(wxKeyEvent& event);

    // Busy, progress, pulse and download handlers.
    void OnAutoBackup(wxCommandEvent& event);
    void OnSelectPage(wxCommandEvent& event);
    void OnUpdateTitle(wxCommandEvent& event);
    void OnBeginBusy(wxCommandEvent& event);
    void OnEndBusy(wxCommandEvent& event);
    // The progress window's Cancel as the flow shown offers it (and greyed once pressed).
    void ShowCancelOfShownFlow();
    void OnCancel(wxCommandEvent& event);
    void OnShowCancel(wxCommandEvent& event);
    void OnProgressTitle(wxCommandEvent& event);
    void OnProgress(wxCommandEvent& event);
    void OnProgressValue(wxCommandEvent& event);
    void OnSecondaryProgress(wxCommandEvent& event);
    void OnSecondaryPulseMode(wxCommandEvent& event);
    void OnPrimaryPulse(wxCommandEvent& event);
    void OnSecondaryPulse(wxCommandEvent& event);
    void OnDownloadStarted(wxCommandEvent& event);
    void OnDownloadProgress(KXMDownloadEvent& event);
    void OnDownloadEvent(KXMDownloadEvent& event);

    // The device connection.
    void OnConnectRequest(wxCommandEvent& event);
    void OnDeviceArrived(wxCommandEvent& event);
    void OnDeviceRemoved(wxCommandEvent& event);
    void OnDeviceNotFound(wxCommandEvent& event);
    void OnConnectionState(wxCommandEvent& event);
    void Thread_ConnectToKX(kxm::ConnectRequest request);
    void CreateConnectWorker();

    // Start-up checks, the program update and the diagnostic file.
    void OnStartupChecks(wxCommandEvent& event);
    void Thread_CheckProgramUpdate();
    void PromptProgramUpdate(wxCommandEvent& event);
    void Thread_DoKXMUpdate(HeldUiEvent& outcome);
    void LaunchProgramInstaller(wxCommandEvent& event);
    void StartDiagnosticFile(wxCommandEvent& event);
    void Thread_OnDiagFile(HeldUiEvent& outcome);
    void OnDiagnosticFileResult(wxCommandEvent& event);
    void SaveDiagnosticFile(const wxString& proposedName, int result);
    void ConnectAfterProgramUpdateCheck();
    // The failures of the window's own workers end their flows.
    void InitWorkerFailures();

    // First: the start-up may already show a box.
    KXMSessionEnd sessionEnd_{this};
    bool internalTestMode_ = false;
    KXMShellStorage storage_;
    KXMProgressWindow* progress_ = nullptr;
    // Holds the keyboard, and with it the window's shortcuts, while the page cannot.
    wxWindow* keyboardHolder_ = nullptr;
    // The control that last held the keyboard, as the toolkit told it.
    wxWeakRef<wxWindow> lastFocus_;
    kxm::BusyFlows busyFlows_;
    // Work that waits for the busy state to end (WhenNotBusy).
    std::vector<std::function<void()>> whenNotBusy_;
    // The Connect/Eject tool offers Eject (the device is shown as connected).
    bool connectToolEjects_ = false;
    wxToolBar* toolbar_ = nullptr;
    KXMPanel* currentPage_ = nullptr;
    int currentPageIndex_ = -1;
    std::shared_ptr<KXConnection> connection_;
    std::vector<KXMPanel*> pages_;
    int pageTools_ = 0;
    // The ECU data backup started by the Manage page's device-ready event.
    std::unique_ptr<KXMEcuDataBackup> ecuBackup_;
    Stopwatch deviceStopwatch_;  // since start-up or the last removal
    bool notFoundOpen_ = false;
    wxString statusText_;
    wxSize restoredClientSize_;
    // What the title says, kept so that a resize fits it again without asking the device.
    kxm::TitleFacts titleFacts_;
    int titleWidth_ = -1;
    void ShowTitle();

    kxm::GaugePulse primaryPulse_;
    kxm::GaugePulse secondaryPulse_;
    // The program update's check, busy from the start-up checks that start it to its
    // end; its transfers stop when the window goes (its hold's cancel).
    kxm::BusyHold programUpdateCheckHold_;
    // The program update's download, busy from the answer that starts it to its end; its
    // transfers poll its hold's cancel.
    kxm::BusyHold programUpdateHold_;
    // A diagnostic file's run, busy from its command to its end.
    kxm::BusyHold diagnosticHold_;
    bool connectAfterProgramUpdateCheck_ = true;
    kxm::DownloadStats downloads_;

    kxm::StopSignal stop_;
    kxm::ConnectGate connectGate_;
    std::shared_ptr<ConnectBridge> connectBridge_;  // shared: its type is known only where it is made
    std::unique_ptr<kxm::ConnectWorker> connectWorker_;

    WorkerSlot programUpdateCheckWorker_{"program update check"};
    WorkerSlot programUpdateDownloadWorker_{"program update download"};
    // The files of the version being downloaded; written by the download worker, read
    // after it was joined.
    std::vector<Util::Update::UpdatePackageFile> programUpdateFiles_;
    // Why the last program update download failed; empty when it was cancelled.
    std::string programUpdateFailure_;
    WorkerSlot diagnosticFileWorker_{"diagnostic file"};
    // The diagnostic file's note, copy choice and archive; one run at a time.
    std::unique_ptr<kxm::DiagnosticFile> diagnostic_;
    bool diagnosticAsking_ = false;  // the note dialog is open
    WorkerSlot connectSlot_{"connect"};
    WorkerSlot ejectSlot_{"eject"};
    std::atomic<bool> ejectRunning_{false};
    // An eject, busy from its command until the device has been asked to leave.
    kxm::BusyHold ejectHold_;

    wxDECLARE_EVENT_TABLE();
};
