#pragma once
// The window side of the ECU data backup: on the Manage page's device-ready event
// (EVT_MAIN_AUTO_BACKUP, relayed by the main window) it starts a flow when
// "/Manage/AutoBackupECUData" is set; it carries the flow's events (EVT_ECU_BACKUP_*)
// back to it on the GUI thread, shows its boxes over the main window, drives the
// progress window, and lets device tasks ask their questions on the GUI thread.
//
// The main window owns it and calls Shutdown before its pages go.
#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"
#include "kestrix_manager/backup/EcuBackupSlot.h"
#include "kestrix_manager/backup/EcuBackupUi.h"
#include "kestrix_manager/KXMTaskWindow.h"
#include "kestrix_manager/manage/WorkerSlot.h"
#include "kestrix_manager/shell/BusyFlows.h"

#include <wx/event.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

class KXConnection;

class KXMEcuDataBackup : public wxEvtHandler,
                         private ecubackup::EcuBackupUi,
                         private ecubackup::EcuBackupRecords {
public:
    KXMEcuDataBackup(wxWindow* frame, wxWindow* page, std::shared_ptr<KXConnection> connection);
    ~KXMEcuDataBackup() override;

    // Ends a running flow: device questions answer cancel, the device task ends, the
    // running step is waited for. GUI thread.
    void Shutdown();

    ecubackup::EcuBackupSlot& slot() { return slot_; }

private:
    // The flow's launcher: the step on steps_.
    std::future<void> RunStep(std::function<void()> step);
    void OnDeviceConnected(wxCommandEvent& event);
    void OnFlowEvent(wxCommandEvent& event);

    // EcuBackupUi
    void postFlow(ecubackup::Event event, const std::string& text) override;
    void beginBusy(const std::string& text) override;
    void progress(const std::string& text) override;
    void endBusy() override;
    void showMessage(const std::string& caption, const std::string& text) override;
    bool askYesNo(const std::string& caption, const std::string& text) override;

    // EcuBackupRecords
    std::string StoragePath() override;
    std::string Read(const std::string& key) override;
    bool WriteAndFlush(const std::string& key, const std::string& value) override;
    bool WriteAllAndFlush(const std::vector<std::pair<std::string, std::string>>& values) override;
    bool RemoveAndFlush(const std::string& key) override;
    std::vector<std::string> KeysWithPrefix(const std::string& prefix) override;

    wxWindow* frame_;
    wxWeakRef<wxWindow> page_;
    std::shared_ptr<KXConnection> connection_;
    std::atomic<bool> stop_{false};
    // The running flow's hold on the main window's busy state (one flow at a time).
    kxm::BusyHold busy_;
    KXMTaskWindow taskWindow_;
    // The flow's device steps run here, one at a time; a step that throws ends the flow
    // with a box. Before slot_: the flow waits for its steps when it goes.
    WorkerSlot steps_{"ECU data backup"};
    ecubackup::EcuBackupSlot slot_;
};
