// The Updates page's workers as the window sees them: starting them, and the bridges
// through which they reach the settings and post their events.
#include "kestrix_manager/KXMPanel_Updates.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDownloadSink.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMWorkerFailure.h"
#include "kestrix_manager/KXMWorkerResult.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/FirmwareUpdateWorker.h"
#include "kestrix_manager/update/UpdateRun.h"

#include <wx/checkbox.h>
#include <wx/button.h>

#include <memory>
#include <mutex>

namespace {

// The settings through the program's serialised accessors.
class ConfigUpdateSettings : public update::UpdateSettings {
public:
    bool readBool(const std::string& key, bool defaultValue) override { return ReadConfigBool(key.c_str(), defaultValue); }
    int readInt(const std::string& key, int defaultValue) override { return ReadConfigInt(key.c_str(), defaultValue); }
    std::string readString(const std::string& key, const std::string& defaultValue) override {
        return ReadConfigString(key.c_str(), wxString::FromUTF8(defaultValue)).utf8_string();
    }
    void writeInt(const std::string& key, int value) override { WriteConfigInt(key.c_str(), value); }
    void deleteGroup(const std::string& key) override { ConfigDeleteGroup(key.c_str()); }
    void flush() override { ConfigFlush(); }
};

// Main-window events to the main window, result events to the page; all queued. The
// busy state and the progress hold the main window with the worker's own hold.
class PageWorkerEvents : public update::WorkerEvents {
public:
    PageWorkerEvents(wxWindow* page, wxWindow* owner, kxm::BusyHold& busy) : page_(page), owner_(owner), busy_(busy) {}
    void post(update::WorkerEvent event, const std::string& text, int value) override {
        const wxString wide = wxString::FromUTF8(text);
        switch (event) {
        case update::WorkerEvent::BeginBusy: PostBeginBusy(owner_, busy_, wide, value); break;
        case update::WorkerEvent::ShowCancel: PostShowCancel(owner_, busy_, value == 1); break;
        case update::WorkerEvent::Progress: PostFlowProgress(owner_, busy_, wide, value); break;
        case update::WorkerEvent::ProgressValue:
            PostFlowEvent(owner_, busy_, EVT_MAIN_PROGRESS_VALUE, wide, value);
            break;
        case update::WorkerEvent::ProgressTitle:
            PostFlowEvent(owner_, busy_, EVT_MAIN_PROGRESS_TITLE, wide, value);
            break;
        case update::WorkerEvent::StatusText: PostUiEvent(owner_, EVT_MAIN_STATUS_TEXT, wide, value); break;
        case update::WorkerEvent::EndBusy: PostEndBusy(owner_, busy_); break;
        case update::WorkerEvent::CheckFinished: PostUiEvent(page_, EVT_UPDATES_CHECK_FINISHED, wide, value); break;
        case update::WorkerEvent::UpdateFinished: PostUiEvent(page_, EVT_UPDATES_UPDATE_FINISHED, wide, value); break;
        }
    }

private:
    wxWindow* page_;
    wxWindow* owner_;
    kxm::BusyHold& busy_;
};

// A run's events through the page's, but its result (the check's or the update's end)
// held until the worker has ended (RequestResultEvent): its handler finds the run over.
class ResultAfterEnd : public update::WorkerEvents {
public:
    ResultAfterEnd(update::WorkerEvents& events, HeldUiEvent& result) : events_(events), result_(result) {}
    void post(update::WorkerEvent event, const std::string& text, int value) override {
        if (event == update::WorkerEvent::CheckFinished)
            result_.Hold({EVT_UPDATES_CHECK_FINISHED, text, value});
        else if (event == update::WorkerEvent::UpdateFinished)
            result_.Hold({EVT_UPDATES_UPDATE_FINISHED, text, value});
        else
            events_.post(event, text, value);
    }

private:
    update::WorkerEvents& events_;
    HeldUiEvent& result_;
};

// The update engine's progress, and its downloads' reports, to the main window. Its
// busy texts and progress belong to the flow that runs it: they carry that flow's hold.
class MainWindowProgress : public update::ProgressSink {
public:
    MainWindowProgress(wxWindow* owner, kxm::BusyHold& busy)
        : owner_(owner), busy_(busy), downloads_(owner->GetEventHandler()) {}
    void post(update::ProgressEvent event, const std::string& text, int64_t value) override {
        const wxString wide = wxString::FromUTF8(text);
        const int number = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
        switch (event) {
        case update::ProgressEvent::BeginBusy: PostBeginBusy(owner_, busy_, wide, number); break;
        case update::ProgressEvent::ShowCancel: PostShowCancel(owner_, busy_, number == 1); break;
        case update::ProgressEvent::Progress: PostFlowProgress(owner_, busy_, wide, number); break;
        case update::ProgressEvent::ProgressTitle:
            PostFlowEvent(owner_, busy_, EVT_MAIN_PROGRESS_TITLE, wide, number);
            break;
        case update::ProgressEvent::SecondaryProgress:
            PostFlowEvent(owner_, busy_, EVT_MAIN_SECONDARY_PROGRESS, wide, number);
            break;
        case update::ProgressEvent::SecondaryPulseMode:
            PostUiEvent(owner_, EVT_MAIN_SECONDARY_PULSE_MODE, wide, number);
            break;
        case update::ProgressEvent::DownloadStarted:
            PostUiEvent(owner_, EVT_MAIN_DOWNLOAD_STARTED, wide, number);
            break;
        }
    }
    void OnProgress(const platform::http::DownloadProgress& progress) override { downloads_.OnProgress(progress); }
    void OnEnd(int id, const std::string& url, long status, bool ok) override { downloads_.OnEnd(id, url, status, ok); }

private:
    wxWindow* owner_;
    kxm::BusyHold& busy_;
    KXMDownloadSink downloads_;
};

} // namespace

void KXMPanel_Updates::InitWorkerSupport() {
    settings_ = std::make_unique<ConfigUpdateSettings>();
    workerEvents_ = std::make_unique<PageWorkerEvents>(this, GetOwner(), updateBusy_);
    // The check runs beside the device listing a connect starts: it holds the window
    // busy on its own.
    checkEvents_ = std::make_unique<PageWorkerEvents>(this, GetOwner(), checkBusy_);
    progressSink_ = std::make_unique<MainWindowProgress>(GetOwner(), updateBusy_);
    exitUpdaterSink_ = std::make_unique<MainWindowProgress>(GetOwner(), exitUpdaterBusy_);

    wxWindow* main = GetOwner();
    checkWorker_.SetFailure(FlowFailure(main, this, "Checking for new firmware", {&checkBusy_}, [this] {
        checkRunning_.store(false);
        PostUiEvent(this, EVT_UPDATES_CHECK_FINISHED, wxEmptyString, -1);
    }));
    updateWorker_.SetFailure(FlowFailure(main, this, "Updating the Kestrix firmware", {&updateBusy_}, [this] {
        if (KXConnection* connection = GetConnection())
            connection->setUpdateInProgress(false);
        EnableButtons();
        // The device is looked for again, as after any update.
        PostUiEvent(GetOwner(), EVT_MAIN_CONNECT_REQUEST, wxEmptyString, -1);
    }));
    reportWorker_.SetFailure(FlowFailure(main, this, "Sending the device report", {}, [this] {
        reportRunning_.store(false);
        OnDeviceReportSent();
    }));
    exitUpdaterWorker_.SetFailure(FlowFailure(main, this, "Exiting updater mode", {&exitUpdaterBusy_}, [this] {
        exitUpdaterRunning_ = false;
        EnableButtons();
    }));
}

void KXMPanel_Updates::OnCheckForUpdate(wxCommandEvent&) { StartFirmwareCheck(); }

void KXMPanel_Updates::StartFirmwareCheck() {
    exitUpdaterButton_->Disable();
    actionButton_->Disable();
    if (checkRunning_.load() || !IsDeviceConnected())
        return;
    const wxString text = "Checking for new firmware for your Kestrix...";
    SendUiEvent(this, EVT_MAIN_STATUS_TEXT, text, -1);
    SendBeginBusy(GetOwner(), checkBusy_, text, 1);
    SendShowCancel(GetOwner(), checkBusy_, true);
    StartCheckWorker();
}

void KXMPanel_Updates::StartCheckWorker() {
    // The worker sets the flag itself; setting it here as well closes the gap in which
    // a second request could start a second check.
    checkRunning_.store(true);
    const bool force = forceUpdateCheckBox_->GetValue();
    RequestResultEvent(checkWorker_, this, [this, force](HeldUiEvent& result) {
        ResultAfterEnd events(*checkEvents_, result);
        update::FirmwareCheckJob job{*GetConnection(), *settings_, events,       checkBusy_.cancelFlag(),
                                    checkRunning_,     force,      checkRecord_, releaseNotes_,
                                    channels_};
        update::RunFirmwareCheck(job);
    });
}

void KXMPanel_Updates::StartUpdateWorker() {
    // Busy from here, before the worker runs: the command has been accepted.
    SendBeginBusy(GetOwner(), updateBusy_, "Beginning update, preparing Kestrix...", 1);
    const bool force = forceUpdateCheckBox_->GetValue();
    const bool revision = revisionUpdate_;
    update::FirmwareCheckRecord check = checkRecord_;
    RequestResultEvent(updateWorker_, this, [this, force, revision, check](HeldUiEvent& result) {
        ResultAfterEnd events(*workerEvents_, result);
        update::FirmwareUpdateJob job{*GetConnection(), *settings_,   events,       progressSink_.get(),
                                      updateBusy_.cancelFlag(),       storagePath_, revision,
                                      force,            check,        channels_,    countdownSleep_};
        update::RunFirmwareUpdate(job);
    });
}

void KXMPanel_Updates::StartExitUpdaterWorker() {
    KXConnection* connection = GetConnection();
    exitUpdaterWorker_.Request([this, connection] {
        {
            std::lock_guard<std::mutex> lock(connection->mutex());
            oneclick::dbg_clear_updater(exitUpdaterSink_.get(), *connection, connection->transferMode(),
                                        exitUpdaterBusy_.cancelFlag());
        }
        CallAfter([this] { OnExitUpdaterModeEnded(); });
    });
}
