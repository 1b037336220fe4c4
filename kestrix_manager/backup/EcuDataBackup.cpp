/*
 * Runs one ECU data backup flow as a state machine on the GUI thread. Start launches the check on
 * a worker through the launcher, and each step posts exactly one event back through the UI. Handle
 * sends that event to a handler that acts only in the states it expects. A flow moves from
 * Checking through asking, Transferring or Restoring to Finishing and Released; reaching Released
 * closes the progress window and posts Release so the owner destroys the object. The check writes
 * the shared context; the transfer and restore steps take it read-only.
 */
#include "kestrix_manager/backup/EcuDataBackup.h"

#include "kestrix_manager/backup/EcuBackupTexts.h"

#include <algorithm>
#include <exception>

namespace ecubackup {

EcuDataBackup::EcuDataBackup(EcuBackupUi& ui, std::unique_ptr<EcuBackupSteps> steps, Launcher launcher)
    : ui_(ui), steps_(std::move(steps)), launcher_(std::move(launcher)) {}

EcuDataBackup::~EcuDataBackup() {
    // Waits for every launched step, since each step's task captures this and must not outlive the
    // object.
    for (auto& task : tasks_)
        if (task.valid())
            task.wait();
}

bool EcuDataBackup::In(std::initializer_list<State> states) const {
    return std::find(states.begin(), states.end(), state_) != states.end();
}

void EcuDataBackup::Post(Event event, const std::string& text) { ui_.postFlow(event, text); }

void EcuDataBackup::Launch(void (EcuDataBackup::*step)()) {
    // The handle the launcher returns is kept so the destructor can wait on it.
    tasks_.push_back(launcher_([this, step] { (this->*step)(); }));
}

void EcuDataBackup::Stop() { steps_->Stop(); }

bool EcuDataBackup::Start() {
    // A flow object runs once: any state other than Idle refuses a second start.
    if (state_ != State::Idle)
        return false;
    const EcuBackupDeviceFacts facts = steps_->DeviceFacts();
    // Uses the default excluded-platform list.
    if (!DeviceQualifies(facts.platform, facts.ecuInstallState, facts.connected))
        return false;
    state_ = State::Checking;
    ui_.beginBusy(text::kChecking);
    Launch(&EcuDataBackup::Check);
    return true;
}

// Whatever goes wrong inside a step, it still posts one event, so the progress window
// always closes.
void EcuDataBackup::Check() {
    StepOutcome outcome = Event::Finished;
    try {
        outcome = steps_->Check(context_);
    } catch (const std::exception&) {
        // An exception in the check ends the flow quietly as Finished, not as CheckFailed.
        outcome = Event::Finished;
    }
    Post(outcome.event, outcome.text);
}

void EcuDataBackup::TransferFromKX() {
    StepOutcome outcome = Event::TransferFailed;
    try {
        outcome = steps_->TransferFromKX(context_);
    } catch (const std::exception&) {
        outcome = Event::TransferFailed;
    }
    Post(outcome.event, outcome.text);
}

void EcuDataBackup::RestoreToKX() {
    StepOutcome outcome = Event::RestoreFailed;
    try {
        outcome = steps_->RestoreToKX(context_);
    } catch (const std::exception&) {
        outcome = Event::RestoreFailed;
    }
    Post(outcome.event, outcome.text);
}

void EcuDataBackup::Handle(Event event, const std::string& text) {
    // Each handler checks the state first, so an event that arrives late or twice, after the flow
    // has moved on, does nothing.
    switch (event) {
    case Event::FolderError: OnFolderError(); break;
    case Event::CheckFailed: OnCheckFailed(text); break;
    case Event::Transfer: OnTransfer(); break;
    case Event::Differs: OnBackupDiffers(); break;
    case Event::MissingOnKX: OnBackupMissingOnKX(); break;
    case Event::NotFound: OnNoBackupFound(); break;
    case Event::TransferDone: OnTransferDone(text); break;
    case Event::TransferFailed: OnTransferFailed(text); break;
    case Event::Declined: OnTransferDeclined(); break;
    case Event::RestoreDone: OnRestoreDone(); break;
    case Event::RestoreFailed: OnRestoreFailed(text); break;
    case Event::Finished: OnFinished(); break;
    case Event::Release: break;  // the owner's
    }
}

void EcuDataBackup::Finish() {
    // Finishing is the state OnFinished accepts for the event posted here. The other handlers
    // ignore events from then on.
    state_ = State::Finishing;
    Post(Event::Finished);
}

void EcuDataBackup::OnFolderError() {
    if (!In({State::Checking}))
        return;
    ui_.showMessage(text::kFailureCaption, text::kFolderError);
    Finish();
}

void EcuDataBackup::OnCheckFailed(const std::string& why) {
    if (!In({State::Checking}))
        return;
    ui_.showMessage(text::kFailureCaption, text::kCheckFailed + why);
    Finish();
}

void EcuDataBackup::OnTransfer() {
    if (!In({State::Checking, State::AskingToReplace}))
        return;
    state_ = State::Transferring;
    ui_.progress(text::kTransferringFrom);
    Launch(&EcuDataBackup::TransferFromKX);
}

void EcuDataBackup::OnBackupDiffers() {
    if (!In({State::Checking, State::Transferring}))
        return;
    state_ = State::AskingToReplace;
    // Modal on the GUI thread. Yes records the agreement in the context before posting Transfer,
    // which OnTransfer accepts from AskingToReplace, so the transfer step that follows sees it.
    if (ui_.askYesNo(text::kCaption, text::kDiffers)) {
        context_.replaceAgreed = true;
        Post(Event::Transfer);
    } else {
        Finish();
    }
}

void EcuDataBackup::OnBackupMissingOnKX() {
    if (!In({State::Checking}))
        return;
    // While the modal question is open, no handler accepts an event in AskingToRestore, OnFinished
    // included.
    state_ = State::AskingToRestore;
    if (ui_.askYesNo(text::kCaption, text::kMissingOnKX)) {
        state_ = State::Restoring;
        ui_.progress(text::kTransferringTo);
        Launch(&EcuDataBackup::RestoreToKX);
    } else {
        Finish();
    }
}

void EcuDataBackup::OnNoBackupFound() {
    if (!In({State::Checking}))
        return;
    ui_.showMessage(text::kCaption, text::kNotFound);
    Finish();
}

void EcuDataBackup::OnTransferDone(const std::string&) {
    if (!In({State::Transferring}))
        return;
    // The transfer wrote this device's record itself, right after both files were in
    // place, so a crash from here on loses nothing.
    ui_.progress(text::kSuccess);
    Finish();
}

void EcuDataBackup::OnTransferFailed(const std::string& why) {
    if (!In({State::Transferring}))
        return;
    ui_.showMessage(text::kFailureCaption, why.empty() ? std::string(text::kTransferFailed)
                                                       : std::string(text::kTransferFailed) + " " + why);
    Finish();
}

void EcuDataBackup::OnTransferDeclined() {
    if (!In({State::Transferring}))
        return;
    ui_.showMessage(text::kCaption, text::kNotTaken);
    Finish();
}

void EcuDataBackup::OnRestoreDone() {
    if (!In({State::Restoring}))
        return;
    ui_.progress(text::kSuccess);
    Finish();
}

void EcuDataBackup::OnRestoreFailed(const std::string& why) {
    if (!In({State::Restoring}))
        return;
    ui_.showMessage(text::kCaption, why.empty() ? std::string(text::kRestoreFailed)
                                                : std::string(text::kRestoreFailed) + "\n\n" + why);
    Finish();
}

void EcuDataBackup::StepStopped() {
    // Unlike Finish, this finishes at once without posting Finished, so the progress window closes
    // and Release is posted within this call.
    if (!Active())
        return;
    state_ = State::Finishing;
    OnFinished();
}

void EcuDataBackup::OnFinished() {
    // Accepts Checking and Transferring so that a step posting Finished directly ends the flow,
    // and Finishing for flows that went through Finish.
    if (!In({State::Checking, State::Transferring, State::Finishing}))
        return;
    state_ = State::Released;
    ui_.endBusy();
    // Release is the last event. The owner destroys this object only once its state is Released.
    Post(Event::Release);
}

} // namespace ecubackup
