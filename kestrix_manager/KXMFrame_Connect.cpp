// The main window's device connection: the connect worker, connect requests, the
// device's arrival and removal, the "not found" prompt and the Connect/Eject tool.
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/KXMShellStorage.h"
#include "kestrix_manager/KXMWorkerFailure.h"
#include "kestrix_manager/shell/ProgramIdentity.h"
#include "kestrix_manager/TethraModeDialog.h"
#include "usb/CommsErrorSink.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toolbar.h>

// The worker's view of the connection and its reports as posted events. Runs on the
// worker thread: it touches no window, only posts to them.
class KXMFrame::ConnectBridge : public kxm::ConnectDevice, public kxm::ConnectReport {
public:
    explicit ConnectBridge(KXMFrame& frame) : frame_(frame) {}

    bool isConnected() override { return frame_.connection_->isConnected(); }
    void connect() override { frame_.connection_->device()->connect(); }
    void disconnect() override {
        // The same mutex as the Eject request, so the two never overlap.
        std::lock_guard<std::mutex> lock(frame_.connection_->mutex());
        frame_.connection_->device()->disconnect();
    }
    bool getInfo() override { return frame_.connection_->getInfo(); }
    bool updateInProgress() override { return frame_.connection_->updateInProgress(); }

    void beginBusy(const std::string& text, int pulse) override {
        // The window began the run's busy state with this text when it started the run.
        if (!busy_.held())
            PostBeginBusy(&frame_, busy_, wxString::FromUTF8(text), pulse);
    }
    void showCancel(int show) override { PostShowCancel(&frame_, busy_, show == 1); }
    void progress(const std::string& text, int value) override {
        PostFlowProgress(&frame_, busy_, wxString::FromUTF8(text), value);
    }
    void connectionState(int state) override { Post(EVT_MAIN_CONNECTION_STATE, {}, state); }
    void endBusy() override { PostEndBusy(&frame_, busy_); }
    void deviceNotFound() override { Post(EVT_MAIN_DEVICE_NOT_FOUND, {}, -1); }
    void deviceStateChanged(int state) override {
        // The page list does not change while a worker runs: the window builds every
        // page before it starts the worker, and its destructor joins the worker before
        // it destroys the pages.
        for (KXMPanel* page : frame_.pages_)
            PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, state);
    }
    void connectRequest(int waitMs) override { Post(EVT_MAIN_CONNECT_REQUEST, {}, waitMs); }
    // The run's busy state, begun by the window when it starts the run.
    kxm::BusyHold& hold() { return busy_; }
    void log(const std::string& line) override { KXMLogMessage(wxString::FromUTF8(line)); }
    void connectHelp() override {
        frame_.CallAfter([frame = &frame_] {
            PagePrompts().Message(frame, wxString("Kestrix Manager found an Kestrix, but was unable to communicate with it. Please make "
                                  "sure the Kestrix is at the main menu and try connecting again.") +
                             "\n\n" +
                             "To connect to Windows 8.1 (and newer), the Kestrix may need to be updated using an "
                             "older version of Windows, or with an Apple computer." +
                             "\n\n" + "If you have any questions, please call VREX Technical support, at " +
                             "your local support number.",
                         kxm::kProgramName, wxOK | wxICON_WARNING);
        });
    }

private:
    void Post(wxEventType type, const std::string& text, int value) {
        PostUiEvent(&frame_, type, wxString::FromUTF8(text), value);
    }

    KXMFrame& frame_;
    // One connect worker runs at a time.
    kxm::BusyHold busy_;
};

namespace {

// The device link's one-time message when no USB support is found: a modal box with no
// owner, shown on the GUI thread. The worker that found it does not wait for it.
class CommsErrorBox : public usb::CommsErrorSink {
public:
    void showCommsError(const std::string& title, const std::string& text) override {
        ErrorBoxLater(text, title, ErrorBoxOwner::None);
    }
};

} // namespace

void KXMFrame::CreateConnectWorker() {
    usb::SetCommsErrorSink(std::make_shared<CommsErrorBox>());
    connectBridge_ = std::make_shared<ConnectBridge>(*this);
    connectWorker_ = std::make_unique<kxm::ConnectWorker>(*connectBridge_, *connectBridge_, connectGate_, stop_);
    // A run that throws ends as a run does: the next user request waiting goes ahead.
    connectSlot_.SetFailure(
        FlowFailure(this, this, "Connecting to the Kestrix", {&connectBridge_->hold()}, [this] {
            if (connectGate_.Finish())
                StartConnectThread(true, false, -1);
        }));
    connectWorker_->SetHelpRule([] {
        return kxm::ConnectHelpApplies(ReadConfigString("/Globals/OSName", wxEmptyString).utf8_string(),
                                       ReadConfigString("/Globals/OSVersion", wxEmptyString).utf8_string());
    });
}

void KXMFrame::StartConnectThread(bool userRequest, bool promptSuppressed, int waitMs) {
    if (connectGate_.Request(userRequest) != kxm::ConnectGate::Decision::Start)
        return;
    // The worker tells every page of the device's state; it must find them all.
    BuildDeferredParts();
    // Busy from here, as the run shows it: Connect pressed again, or Eject, finds the
    // window busy. A firmware update's reconnect runs quietly, and an automatic request
    // while connected does nothing (the run ends a busy state begun meanwhile).
    if (!connection_->updateInProgress() && (userRequest || !connection_->isConnected()))
        SendBeginBusy(this, connectBridge_->hold(), wxString::FromUTF8(kxm::kConnectLooking), 1);
    kxm::ConnectRequest request{userRequest, promptSuppressed, waitMs};
    connectSlot_.Request([this, request] { Thread_ConnectToKX(request); });
}

void KXMFrame::Thread_ConnectToKX(kxm::ConnectRequest request) { connectWorker_->Run(request); }

void KXMFrame::OnConnectRequest(wxCommandEvent& event) { StartConnectThread(true, false, event.GetInt()); }

void KXMFrame::OnDeviceArrived(wxCommandEvent&) {
    kxm::ArrivalFacts facts;
    facts.msSinceStartOrRemoval = deviceStopwatch_.ElapsedMilliseconds();
    facts.programUpdateBusy = programUpdateCheckHold_.held() || programUpdateHold_.held();
    facts.updating = connection_->updateInProgress();
    facts.busy = IsBusy();
    facts.autoConnect = ReadConfigBool("/Manage/AutoConnect", true);
    facts.connected = connection_->isConnected();
    const kxm::ArrivalAction action = kxm::DecideOnArrival(facts);
    if (action == kxm::ArrivalAction::Ignore)
        return;
    UpdateTitle();
    if (action == kxm::ArrivalAction::Connect)
        StartConnectThread(false, false, 0);
}

void KXMFrame::OnDeviceRemoved(wxCommandEvent&) {
    if (!connection_->isConnected())
        return;
    Freeze();
    connection_->cancelTasks();
    // The handle goes in any case: a firmware update learns so that its device has left.
    connection_->device()->disconnect();
    // During a firmware update the device leaves at every reboot and the update brings
    // it back: the window goes on showing it as connected (updating), inviting neither a
    // connect nor an unplug. The end of the update shows it as it is then.
    const bool updating = connection_->updateInProgress();
    if (!updating)
        SetConnectTool(false);
    toolbar_->EnableTool(kDeviceInfoTool, false);
    if (updating)
        toolbar_->EnableTool(kConnectTool, false);
    toolbar_->Realize();
    for (KXMPanel* page : GetPages())
        PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 0);
    deviceStopwatch_.Restart();
    UpdateTitle();
    Thaw();
}

void KXMFrame::OnDeviceNotFound(wxCommandEvent&) {
    if (notFoundOpen_)
        return;
    notFoundOpen_ = true;
    {
        TethraModeDialog dialog(this, kxm::kProgramName, wxString::FromUTF8(kxm::DeviceNotFoundMessage()));
        dialog.ShowModal();
    }
    notFoundOpen_ = false;
}

void KXMFrame::OnConnectionState(wxCommandEvent& event) {
    Freeze();
    SetConnectTool(event.GetInt() != -1);
    // The end of the busy state enables it again.
    toolbar_->EnableTool(kConnectTool, false);
    Thaw();
}
