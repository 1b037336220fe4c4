#pragma once
// The Updates page: the device and its firmware on one status line, one action button
// that checks for new firmware or begins the update, the firmware release notes, and
// the support options that a key combination reveals. The check and the update run on
// the page's workers (update/FirmwareCheckWorker.h, update/FirmwareUpdateWorker.h);
// the page shows their results and asks the user through the page prompts.
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/manage/WorkerSlot.h"
#include "kestrix_manager/shell/BusyFlows.h"
#include "kestrix_manager/update/FirmwareChannel.h"
#include "kestrix_manager/update/ReleaseNotes.h"
#include "kestrix_manager/update/UpdateWorkerEvents.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class wxButton;
class wxCheckBox;
class wxHtmlLinkEvent;
class wxHtmlWindow;
class wxStaticBoxSizer;
class wxStaticText;

class KXMPanel_Updates : public KXMPanel {
public:
    static constexpr int ID_ACTION = 6199;
    static constexpr int ID_FORCE_UPDATE = 6200;
    static constexpr int ID_OFFLINE = 6201;
    static constexpr int ID_SUPPORT_OPTIONS = 6202;
    static constexpr int ID_EXIT_UPDATER = 6203;
    static constexpr int ID_RELOAD_NOTES = 6204;
    static constexpr int ID_RELEASE_NOTES = 6205;  // the notes' view
    static constexpr int kToolId = 7000;
    // The action button's label in its two roles, which tell what it does when pressed.
    static constexpr const char* kCheckLabel = "Check for firmware update";
    static constexpr const char* kBeginLabel = "Begin firmware update";

    // The page's toolbar tool, without building the page.
    static KXMPageTool PageTool();
    KXMPanel_Updates(wxWindow* parent, KXConnection* connection);
    ~KXMPanel_Updates() override;
    // Lays the page out again when the support options' rows need more height than
    // the pass gave them.
    bool Layout() override;

    // ---- for tests ----
#ifdef KX_TEST_BUILD
    // The channels the workers use (the standard ones unless replaced).
    void SetChannels(update::FirmwareChannels channels) { channels_ = std::move(channels); }
    // The update countdown's waits.
    void SetCountdownSleep(std::function<void(std::chrono::milliseconds)> sleep) { countdownSleep_ = std::move(sleep); }
    // Where a web link of the notes goes (the desktop's browser unless replaced).
    void SetLinkOpener(std::function<void(const std::string&)> open) { openLink_ = std::move(open); }
#endif
    wxStaticText* GetStatusText() const { return statusText_; }
    wxButton* GetActionButton() const { return actionButton_; }
    wxButton* GetExitUpdaterButton() const { return exitUpdaterButton_; }
    wxCheckBox* GetForceUpdateCheckBox() const { return forceUpdateCheckBox_; }
    wxCheckBox* GetOfflineCheckBox() const { return offlineCheckBox_; }
    wxHtmlWindow* GetReleaseNotesView() const { return releaseNotesView_; }
    bool IsSupportOptionsShown() const { return supportOptionsShown_; }
    bool IsCheckRunning() const { return checkRunning_.load(); }
    bool IsAttentionIconShown() const { return attentionIcon_; }
    // The page the view last showed: an HTML text set directly, or a memory: URL.
    const wxString& GetShownNotes() const { return shownNotes_; }
    const update::FirmwareCheckRecord& GetCheckRecord() const { return checkRecord_; }

private:
    void CreateControls();
    void InitWorkerSupport();

    // Handlers of the page's events.
    void UpdateStatus(wxCommandEvent& event);
    void OnCheckForUpdate(wxCommandEvent& event);
    // The firmware check, busy from here (the command or the event that asks for it has
    // been accepted); nothing while one runs or without a device.
    void StartFirmwareCheck();
    void OnFinishCheckUpdate(wxCommandEvent& event);
    // What the check offers (firmware, pending operations) put to the user: true when
    // the user skipped the firmware for now. Declined operations alone leave the device
    // up to date (`result` 0, `newVersion` the current one).
    bool AnswerCheckOffer(const wxString& offeredVersion, const wxString& currentVersion, int& result,
                          wxString& newVersion);
    // The check's outcome on the page: the status text, the action button's label, the
    // tool's attention icon.
    void ShowCheckOutcome(const wxString& status, const wxString& action, bool attention);
    void OnFinishUpdating(wxCommandEvent& event);
    void StartPendingOperations(wxCommandEvent& event);
    void OnSupportOptions(wxCommandEvent& event);
    void OnOfflineMode(wxCommandEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnNotesLink(wxHtmlLinkEvent& event);

    void OnActionButton();
    void OnExitUpdaterMode();
    void ReloadReleaseNotes();
    void LoadReleaseNotes();
    void ShowNotesAfterCheck();
    // The page as it is without a device: status, label, icon and notes.
    void ShowNotConnected();
    void RemoveReleaseNotesFiles();
    void SetNotesPage(const wxString& html);
    void SetToolIcon(bool attention);
    void EnableButtons();
    bool IsDeviceConnected() const;

    // The outcomes' steps.
    void SendAttentionDeviceReport();
    void DecideToUpdate(const wxString& currentVersion, const wxString& newVersion);
    // Shows this page and starts the update as a click of the action button would;
    // while the main window is busy, once it is free.
    void StartUpdateFromHere();
    // The device report was sent: an update that waited for it goes on.
    void OnDeviceReportSent();
    void StartUpdateWorker();
    void StartCheckWorker();
    // Takes the device out of updater mode on a worker of its own, which holds the
    // device while it asks it; the notice follows once the worker has let it go.
    void StartExitUpdaterWorker();
    void OnExitUpdaterModeEnded();
    void RestartCheckAfterTokenExpiry();

    std::filesystem::path storagePath_;
    WorkerSlot checkWorker_{"firmware check"};
    WorkerSlot updateWorker_{"firmware update"};
    // Sends the device report of a check that offers firmware (it asks the device, then
    // the server); an update waits for it.
    WorkerSlot reportWorker_{"device report"};
    std::atomic<bool> reportRunning_{false};
    WorkerSlot exitUpdaterWorker_{"exit updater mode"};
    bool exitUpdaterRunning_ = false;  // GUI thread only
    update::FirmwareChannels channels_;
    std::function<void(std::chrono::milliseconds)> countdownSleep_;
    std::function<void(const std::string&)> openLink_;

    wxStaticText* statusText_ = nullptr;
    wxButton* actionButton_ = nullptr;
    wxButton* exitUpdaterButton_ = nullptr;
    wxCheckBox* forceUpdateCheckBox_ = nullptr;
    wxCheckBox* offlineCheckBox_ = nullptr;
    wxHtmlWindow* releaseNotesView_ = nullptr;
    wxStaticBoxSizer* supportOptionsBox_ = nullptr;

    update::ReleaseNotesStore releaseNotes_;
    std::vector<wxString> releaseNotesMemoryFiles_;
    wxString shownNotes_;

    std::atomic<bool> checkRunning_{false};
    bool supportOptionsShown_ = false;
    bool attentionIcon_ = false;
    // Written by the check worker; read on the GUI thread after its result arrived.
    update::FirmwareCheckRecord checkRecord_;
    bool revisionUpdate_ = false;
    bool diagnosticUploadPending_ = false;
    bool updateDeferred_ = false;
    // An update chosen while the main window was busy, or while the device report was
    // being sent, waits for them; the main window is asked once to tell when it is free.
    bool updateWaiting_ = false;
    bool waitingForWindow_ = false;
    // Shared with the workers, which may outlive a page being destroyed only until
    // they are joined.
    std::unique_ptr<update::UpdateSettings> settings_;
    // The busy states of the check, of the update and of the exit from updater mode, each
    // held on its own; each flow takes its Cancel and its progress through its hold.
    kxm::BusyHold checkBusy_;
    kxm::BusyHold updateBusy_;
    kxm::BusyHold exitUpdaterBusy_;
    std::unique_ptr<update::WorkerEvents> workerEvents_;  // the update's
    std::unique_ptr<update::WorkerEvents> checkEvents_;  // the firmware check's
    std::unique_ptr<update::ProgressSink> progressSink_;  // the update engine's
    std::unique_ptr<update::ProgressSink> exitUpdaterSink_;  // the exit from updater mode's

    wxDECLARE_EVENT_TABLE();
};
