// The Updates page's workers as the window sees them: starting them, and the bridges
// through which they reach the settings and post their events.
#include "kestrix_manager/KXMPanel_Updates.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDownloadSink.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/FirmwareUpdateWorker.h"
#include "kestrix_manager/update/UpdateRun.h"

#include <wx/checkbox.h>
#include <wx/button.h>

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
// busy state holds the main window with the worker's own hold.
class PageWorkerEvents : public update::WorkerEvents {
public:
    PageWorkerEvents(wxWindow* page, wxWindow* owner, kxm::BusyHold& busy) : page_(page), owner_(owner), busy_(busy) {}
    void post(update::WorkerEvent event, const std::string& text, int value) override {
        const wxString wide = wxString::FromUTF8(text);
        switch (event) {
        case update::WorkerEvent::BeginBusy: PostBeginBusy(owner_, busy_, wide, value); break;
        case update::WorkerEvent::ShowCancel: PostShowCancel(owner_, busy_, value == 1); break;
        case update::WorkerEvent::Progress: PostUiEvent(owner_, EVT_MAIN_PROGRESS, wide, value); break;
        case update::WorkerEvent::ProgressValue: PostUiEvent(owner_, EVT_MAIN_PROGRESS_VALUE, wide, value); break;
        case update::WorkerEvent::ProgressTitle: PostUiEvent(owner_, EVT_MAIN_PROGRESS_TITLE, wide, value); break;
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

// The update engine's progress, and its downloads' reports, to the main window. Its
// busy texts belong to the update that runs it: they carry the update's hold.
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
        case update::ProgressEvent::Progress: PostUiEvent(owner_, EVT_MAIN_PROGRESS, wide, number); break;
        case update::ProgressEvent::ProgressTitle: PostUiEvent(owner_, EVT_MAIN_PROGRESS_TITLE, wide, number); break;
        case update::ProgressEvent::SecondaryProgress:
            PostUiEvent(owner_, EVT_MAIN_SECONDARY_PROGRESS, wide, number);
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

void JoinWorker(std::shared_ptr<std::thread>& worker) {
    if (worker && worker->joinable())
        worker->join();
    worker.reset();
}

} // namespace

void KXMPanel_Updates::InitWorkerSupport() {
    settings_ = std::make_unique<ConfigUpdateSettings>();
    workerEvents_ = std::make_unique<PageWorkerEvents>(this, GetOwner(), updateBusy_);
    // The check runs beside the device listing a connect starts: it holds the window
    // busy on its own.
    checkEvents_ = std::make_unique<PageWorkerEvents>(this, GetOwner(), checkBusy_);
    progressSink_ = std::make_unique<MainWindowProgress>(GetOwner(), updateBusy_);
    // The main window's Cancel reaches the page shown; a check or update started while
    // another page is shown must see it too.
    GetOwner()->Bind(EVT_MAIN_CANCEL, &KXMPanel_Updates::OnMainCancel, this);
}

void KXMPanel_Updates::OnMainCancel(wxCommandEvent& event) {
    // Cancel stops the flow the window shows: the page's check or update only when it is
    // that flow, not another page's that runs beside it.
    if (auto* frame = dynamic_cast<KXMFrame*>(GetOwner())) {
        const int shown = frame->ShownBusyFlow();
        if (shown != 0 && shown != checkBusy_.token() && shown != updateBusy_.token()) {
            event.Skip();
            return;
        }
    }
    KXConnection* connection = GetConnection();
    if (checkRunning_.load() || (connection && connection->updateInProgress()))
        SetCancelRequested(true);
    event.Skip();
}

void KXMPanel_Updates::OnCheckForUpdate(wxCommandEvent&) {
    exitUpdaterButton_->Disable();
    actionButton_->Disable();
    if (checkRunning_.load() || !IsDeviceConnected())
        return;
    JoinWorker(checkWorker_);
    const wxString text = "Checking for new firmware for your Kestrix...";
    SendUiEvent(this, EVT_MAIN_STATUS_TEXT, text, -1);
    PostBeginBusy(GetOwner(), checkBusy_, text, 1);
    PostShowCancel(GetOwner(), checkBusy_, true);
    StartCheckWorker();
}

void KXMPanel_Updates::StartCheckWorker() {
    // The worker sets the flag itself; setting it here as well closes the gap in which
    // a second request could start a second check.
    checkRunning_.store(true);
    const bool force = forceUpdateCheckBox_->GetValue();
    checkWorker_ = std::make_shared<std::thread>([this, force] {
        update::FirmwareCheckJob job{*GetConnection(), *settings_,    *checkEvents_, CancelFlag(), checkRunning_,
                                    force,             checkRecord_,  releaseNotes_,  channels_};
        update::RunFirmwareCheck(job);
    });
}

void KXMPanel_Updates::StartUpdateWorker() {
    JoinWorker(updateWorker_);
    const bool force = forceUpdateCheckBox_->GetValue();
    const bool revision = revisionUpdate_;
    update::FirmwareCheckRecord check = checkRecord_;
    updateWorker_ = std::make_shared<std::thread>([this, force, revision, check] {
        update::FirmwareUpdateJob job{*GetConnection(), *settings_, *workerEvents_, progressSink_.get(),
                                      CancelFlag(),     storagePath_, revision,      force,
                                      check,            channels_,    countdownSleep_};
        update::RunFirmwareUpdate(job);
    });
}

void KXMPanel_Updates::StartExitUpdaterWorker() {
    JoinWorker(exitUpdaterWorker_);
    KXConnection* connection = GetConnection();
    exitUpdaterWorker_ = std::make_shared<std::thread>([this, connection] {
        {
            std::lock_guard<std::mutex> lock(connection->mutex());
            oneclick::dbg_clear_updater(progressSink_.get(), *connection, connection->transferMode(), CancelFlag());
        }
        CallAfter([this] { OnExitUpdaterModeEnded(); });
    });
}
