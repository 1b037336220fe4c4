#pragma once
// One run of the ECU data backup, from a device-ready event to its release: it compares
// the device's backup checksum with the one saved at this device's last backup, takes
// the backup when the PC has none or (asked) when it differs, offers to restore the
// PC's copy when the device lost its own, and says so when neither side has one.
//
// A chain of events handled on the GUI thread: the three steps that talk to the device
// (Check, TransferFromKX, RestoreToKX) run as asynchronous tasks and report by posting
// exactly one event each; each handler shows what it must and posts or starts exactly
// one thing, so one event is in flight at any time and Release is the last.
#include "kestrix_manager/backup/EcuBackupSteps.h"
#include "kestrix_manager/backup/EcuBackupUi.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace ecubackup {

enum class State {
    Idle,            // created; not started, or the device did not qualify
    Checking,
    AskingToReplace,
    AskingToRestore,
    Transferring,
    Restoring,
    Finishing,
    Released,
};

class EcuDataBackup {
public:
    // Runs a step on another thread: the window gives its worker slot, whose failure
    // handler ends the flow (StepStopped).
    using Launcher = std::function<std::future<void>(std::function<void()>)>;

    EcuDataBackup(EcuBackupUi& ui, std::unique_ptr<EcuBackupSteps> steps, Launcher launcher);
    // Waits for every step this object started.
    ~EcuDataBackup();
    EcuDataBackup(const EcuDataBackup&) = delete;
    EcuDataBackup& operator=(const EcuDataBackup&) = delete;

    // GUI thread. Starts the check when the device qualifies; false (and nothing shown
    // or posted) when it does not.
    bool Start();

    // The asynchronous steps; each posts one event, whatever happens inside.
    void Check();
    void TransferFromKX();
    void RestoreToKX();

    // The handlers, GUI thread. An event that does not belong to the current state is
    // dropped.
    void Handle(Event event, const std::string& text);
    void OnFolderError();
    void OnCheckFailed(const std::string& why);
    void OnTransfer();
    void OnBackupDiffers();
    void OnBackupMissingOnKX();
    void OnNoBackupFound();
    void OnTransferDone(const std::string& name);
    void OnTransferFailed(const std::string& why);
    void OnTransferDeclined();
    void OnRestoreDone();
    void OnRestoreFailed(const std::string& why);
    void OnFinished();

    // Asks a running step to end soon (program closing); any thread.
    void Stop();
    // A step ended without its event (it threw past its own catch, or never ran): the
    // flow ends here, as a finished one does; the caller has told the user. GUI thread.
    void StepStopped();

    State state() const { return state_; }
    // Between Start and the release.
    bool Active() const { return state_ != State::Idle && state_ != State::Released; }
    const EcuBackupContext& context() const { return context_; }

private:
    void Launch(void (EcuDataBackup::*step)());
    void Post(Event event, const std::string& text = std::string());
    void Finish();
    bool In(std::initializer_list<State> states) const;

    EcuBackupUi& ui_;
    std::unique_ptr<EcuBackupSteps> steps_;
    Launcher launcher_;
    EcuBackupContext context_;
    State state_ = State::Idle;
    std::vector<std::future<void>> tasks_;
};

} // namespace ecubackup
