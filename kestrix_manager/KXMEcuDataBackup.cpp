/*
 * Bridges the ECU backup flow to the window. The flow's events are posted back onto this handler
 * as command events and routed to the slot on the GUI thread. Its device steps run one by one on a
 * worker slot, each with a future that becomes ready however the step ends. Its record reads and
 * writes go to the program configuration, and each write is followed by a flush. The kEvents table
 * maps flow events to wx types in both directions, so postFlow and OnFlowEvent rely on the same
 * entries. Shutdown sets the stop flag before it ends the slot.
 */
#include "kestrix_manager/KXMEcuDataBackup.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMShellStorage.h"
#include "kestrix_manager/KXMWorkerFailure.h"
#include "kestrix_manager/ShowMessageDialog.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceUiMessages.h"
#include "kestrix_manager/shell/OptionsSettings.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include <iterator>

namespace {

using ecubackup::Event;

// type() dereferences the tag when it is called, not when the table is built.
struct EventType {
    Event event;
    const wxEventTypeTag<wxCommandEvent>* tag;
    wxEventType type() const { return *tag; }
};

// Addresses only: the event types get their values at start-up.
const EventType kEvents[] = {
    {Event::FolderError, &EVT_ECU_BACKUP_FOLDER_ERROR},
    {Event::CheckFailed, &EVT_ECU_BACKUP_CHECK_FAILED},
    {Event::Transfer, &EVT_ECU_BACKUP_TRANSFER},
    {Event::Differs, &EVT_ECU_BACKUP_DIFFERS},
    {Event::MissingOnKX, &EVT_ECU_BACKUP_MISSING_ON_KX},
    {Event::NotFound, &EVT_ECU_BACKUP_NOT_FOUND},
    {Event::TransferDone, &EVT_ECU_BACKUP_TRANSFER_DONE},
    {Event::TransferFailed, &EVT_ECU_BACKUP_TRANSFER_FAILED},
    {Event::Declined, &EVT_ECU_BACKUP_DECLINED},
    {Event::RestoreDone, &EVT_ECU_BACKUP_RESTORE_DONE},
    {Event::RestoreFailed, &EVT_ECU_BACKUP_RESTORE_FAILED},
    {Event::Finished, &EVT_ECU_BACKUP_FINISHED},
    {Event::Release, &EVT_ECU_BACKUP_RELEASE},
};
// Every flow event has its type: one left out would never arrive, and the flow would
// hold the progress window for ever.
static_assert(std::size(kEvents) == static_cast<size_t>(Event::Release) + 1);

} // namespace

KXMEcuDataBackup::KXMEcuDataBackup(wxWindow* frame, wxWindow* page, std::shared_ptr<KXConnection> connection)
    : frame_(frame), page_(page), connection_(std::move(connection)), taskWindow_(this, frame, busy_, &stop_),
      slot_([this] {
          // The flow sees this object only through its two private bases: the UI side and the
          // records store.
          ecubackup::EcuBackupUi& ui = *this;
          ecubackup::EcuBackupRecords& records = *this;
          // Each new flow gets fresh device steps on the shared connection, reporting through the
          // task window and logging each line.
          auto steps = std::make_unique<ecubackup::EcuBackupDeviceSteps>(
              *connection_, &taskWindow_, records, [](const std::string& line) {
                  KXMLogMessage(wxString::FromUTF8(line));
              });
          // The launcher sends each step through RunStep, so it runs on steps_ and the flow can
          // wait on the returned future.
          return std::make_unique<ecubackup::EcuDataBackup>(ui, std::move(steps), [this](std::function<void()> step) {
              return RunStep(std::move(step));
          });
      }) {
    // On a failed step the lambda tells the flow running at that moment, if there is one, that its
    // step stopped.
    steps_.SetFailure(FlowFailure(frame, frame, "Backing up the ECU data", {&busy_}, [this] {
        if (slot_.current())
            slot_.current()->StepStopped();
    }));
    // The device tasks look their texts up in the table; it is filled before any runs.
    StoreDeviceUiMessages();
    // With a null page, device-ready events never start a backup here.
    if (page)
        page->Bind(EVT_MAIN_AUTO_BACKUP, &KXMEcuDataBackup::OnDeviceConnected, this);
    // Every flow event type is bound to the one router, which maps it back through kEvents.
    for (const auto& e : kEvents)
        Bind(*e.tag, &KXMEcuDataBackup::OnFlowEvent, this);
}

KXMEcuDataBackup::~KXMEcuDataBackup() {
    // The flow is ended first.
    Shutdown();
    // page_ is a weak reference, so a page that is already destroyed is skipped.
    if (page_)
        page_->Unbind(EVT_MAIN_AUTO_BACKUP, &KXMEcuDataBackup::OnDeviceConnected, this);
}

void KXMEcuDataBackup::Shutdown() {
    // Set before the slot shuts down, so a device-ready event handled meanwhile returns early
    // instead of starting a new flow.
    stop_.store(true);
    slot_.Shutdown();
}

std::future<void> KXMEcuDataBackup::RunStep(std::function<void()> step) {
    // Ready however the step ends (run, thrown, or dropped unrun): the flow waits for it
    // when it goes.
    struct Ready {
        std::promise<void> promise;
        ~Ready() { promise.set_value(); }
    };
    // Once this returns, the closure holds the last reference, so the promise is set when steps_
    // destroys the closure.
    auto ready = std::make_shared<Ready>();
    std::future<void> done = ready->promise.get_future();
    steps_.Request([step = std::move(step), ready] { step(); });
    return done;
}

void KXMEcuDataBackup::OnDeviceConnected(wxCommandEvent& event) {
    // The page's own handler runs too.
    event.Skip();
    // After Shutdown no new flow starts.
    if (stop_.load())
        return;
    // One flow at a time: a second device-ready event while a flow is active is only logged.
    if (slot_.current() && slot_.current()->Active()) {
        wxLogMessage("ECU data backup: a device-ready event during a running backup is ignored");
        return;
    }
    // A missing setting counts as true.
    slot_.OnDeviceConnected(ReadConfigBool(kxm::kAutoBackupEcuDataKey, true));
}

void KXMEcuDataBackup::OnFlowEvent(wxCommandEvent& event) {
    // Linear search over the 13 entries; a type that is not in the table is ignored.
    for (const auto& e : kEvents)
        if (e.type() == event.GetEventType()) {
            // The text travels as a wxString and goes back to the flow as UTF-8.
            slot_.Forward(e.event, event.GetString().utf8_string());
            return;
        }
}

void KXMEcuDataBackup::postFlow(Event event, const std::string& text) {
    for (const auto& e : kEvents)
        if (e.event == event) {
            // Posted to this handler, so OnFlowEvent picks it up on the GUI thread; -1 because the
            // event carries no int.
            PostHandlerEvent(this, e.type(), wxString::FromUTF8(text), -1);
            return;
        }
}

void KXMEcuDataBackup::beginBusy(const std::string& text) {
    // It may run beside the device listing of a connect: it holds the window on its own.
    PostBeginBusy(frame_, busy_, wxString::FromUTF8(text), 1);
}

void KXMEcuDataBackup::progress(const std::string& text) {
    PostFlowProgress(frame_, busy_, wxString::FromUTF8(text), -1);
}

// PostEndBusy posts nothing when hold.end() yields 0.
void KXMEcuDataBackup::endBusy() { PostEndBusy(frame_, busy_); }

void KXMEcuDataBackup::showMessage(const std::string& caption, const std::string& text) {
    // A backup that failed is not left under a status that says all is well.
    if (caption == ecubackup::text::kFailureCaption)
        PostUiEvent(frame_, EVT_MAIN_STATUS_TEXT, wxString::FromUTF8(ecubackup::text::kFailedStatus), -1);
    ShowMessageDialog(frame_, wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_EXCLAMATION);
}

bool KXMEcuDataBackup::askYesNo(const std::string& caption, const std::string& text) {
    // Any answer other than wxID_YES counts as no.
    return ShowMessageDialog(frame_, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                             wxYES_NO | wxICON_EXCLAMATION) == wxID_YES;
}

std::string KXMEcuDataBackup::StoragePath() {
    // Empty when the setting is missing.
    return ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string();
}

std::string KXMEcuDataBackup::Read(const std::string& key) {
    // A missing key gives an empty string.
    return ReadConfigRawString(key.c_str(), wxEmptyString).utf8_string();
}

bool KXMEcuDataBackup::WriteAndFlush(const std::string& key, const std::string& value) {
    // The flush runs even when the write failed; true only when both succeed.
    const bool stored = WriteConfigString(key.c_str(), wxString::FromUTF8(value));
    return ConfigFlush() && stored;
}

bool KXMEcuDataBackup::WriteAllAndFlush(const std::vector<std::pair<std::string, std::string>>& values) {
    bool stored = true;
    // The write comes first in the &&, so every pair is tried after a failure; for example, fail,
    // ok, ok still writes the last two pairs and returns false.
    for (const auto& [key, value] : values)
        stored = WriteConfigString(key.c_str(), wxString::FromUTF8(value)) && stored;
    return ConfigFlush() && stored;
}

std::vector<std::string> KXMEcuDataBackup::KeysWithPrefix(const std::string& prefix) {
    // Lists the group holding the prefix and keeps the full keys that start with it; for example,
    // "/A/b_" searches "/A" and keeps "/A/b_1". With no slash, the whole prefix is taken as the
    // group.
    const size_t slash = prefix.rfind('/');
    const std::string group = prefix.substr(0, slash);
    std::vector<std::string> keys;
    for (const wxString& name : ConfigEntryNames(group.c_str())) {
        const std::string key = group + "/" + name.utf8_string();
        // rfind at position 0 works as a starts-with test.
        if (key.rfind(prefix, 0) == 0)
            keys.push_back(key);
    }
    return keys;
}

bool KXMEcuDataBackup::RemoveAndFlush(const std::string& key) {
    // A key that is already absent counts as removed, and the flush still runs.
    const bool removed = !ConfigHasEntry(key.c_str()) || ConfigDeleteEntry(key.c_str());
    return ConfigFlush() && removed;
}
