/*
 * Defines every command event type and the helpers that build, queue or process these events.
 * Posting builds a heap event (a path-list event when a list is given, a plain command event
 * otherwise), sets its text and int, and hands it to the target handler's queue; with a null
 * target the event is deleted at once. Sending builds the event on the stack and runs it through
 * the target window's handler before returning. The busy helpers put a BusyHold token in the event
 * id: begin takes a new token, end sends only a non-zero token, and cancel and progress events
 * reuse the current one.
 */
#include "kestrix_manager/KXMEvents.h"

#include "kestrix_manager/shell/BusyFlows.h"

#include <wx/window.h>

wxDEFINE_EVENT(EVT_MAIN_DEVICE_NOT_FOUND, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_DEVICE_STATE_CHANGED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_CONNECT_REQUEST, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_AUTO_BACKUP, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_STARTUP_CHECKS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_CONNECTION_STATE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_OPEN_FILE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_GET_DIAG_FILE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_RESUME_PENDING, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_DIAG_FILE_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_PROGRAM_UPDATE_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_PROGRAM_UPDATE_DOWNLOADED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_PRIMARY_PULSE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_SECONDARY_PULSE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_CANCEL, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_SHOW_CANCEL, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_END_BUSY, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_SECONDARY_PULSE_MODE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_SECONDARY_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_SECONDARY_VALUE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_PROGRESS_TITLE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_PROGRESS_VALUE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_BEGIN_BUSY, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_DOWNLOAD_STARTED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_SELECT_PAGE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_STATUS_TEXT, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_UPDATE_TITLE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_CHECK_FIRMWARE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MAIN_RELEASE_NOTES_LOADED, wxCommandEvent);

wxDEFINE_EVENT(EVT_MANAGE_COPY_FILES_FROM_PC, wxCommandEvent);
wxDEFINE_EVENT(EVT_MANAGE_COPY_TO_PC_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MANAGE_DEVICE_FILES_SCANNED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MANAGE_ASK_SAVE_LOCATION, wxCommandEvent);
wxDEFINE_EVENT(EVT_MANAGE_RELOAD_MAPS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MANAGE_MAP_DETAILS_UPDATED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MANAGE_UNPACK_MAP_PACK, wxCommandEvent);

wxDEFINE_EVENT(EVT_UPDATES_CHECK_FIRMWARE, wxCommandEvent);
wxDEFINE_EVENT(EVT_UPDATES_CHECK_FINISHED, wxCommandEvent);
wxDEFINE_EVENT(EVT_UPDATES_UPDATE_FINISHED, wxCommandEvent);

wxDEFINE_EVENT(EVT_ECU_BACKUP_FOLDER_ERROR, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_TRANSFER, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_DIFFERS, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_MISSING_ON_KX, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_NOT_FOUND, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_TRANSFER_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_TRANSFER_FAILED, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_RESTORE_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_RESTORE_FAILED, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_FINISHED, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_RELEASE, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_CHECK_FAILED, wxCommandEvent);
wxDEFINE_EVENT(EVT_ECU_BACKUP_DECLINED, wxCommandEvent);

wxDEFINE_EVENT(EVT_USB_DEVICE_ARRIVED, wxCommandEvent);
wxDEFINE_EVENT(EVT_USB_DEVICE_REMOVED, wxCommandEvent);

namespace {

// wxString keeps its characters in a std::wstring of its own: a copy is a deep copy
// and nothing of the poster's string is shared with the GUI thread.
static_assert(wxUSE_STL_BASED_WXSTRING, "posted texts rely on wxString copies owning their characters");

wxCommandEvent* NewEvent(wxEventType type, const wxString& text, int value, std::unique_ptr<UiPathList> list) {
    // The list moves into a shared pointer, so every clone of the event shares one list; both
    // kinds start with id 0.
    wxCommandEvent* event = list ? new KXMPathListEvent(type, std::shared_ptr<const UiPathList>(std::move(list)))
                                 : new wxCommandEvent(type, 0);
    event->SetString(text);
    event->SetInt(value);
    return event;
}

void Queue(wxEvtHandler* target, wxCommandEvent* event) {
    // Nothing would own an event that is never queued, so it is freed here.
    if (!target) {
        delete event;
        return;
    }
    target->QueueEvent(event);  // the handler's queue owns the event from here
}

void Process(wxWindow* target, wxCommandEvent& event) {
    // With a null window nothing is processed, and the stack event simply goes out of scope.
    if (target)
        target->GetEventHandler()->ProcessEvent(event);
}

} // namespace

// dynamic_cast picks out path-list events; plain command events give null.
std::shared_ptr<const UiPathList> UiEventPathList(const wxEvent& event) {
    if (auto* e = dynamic_cast<const KXMPathListEvent*>(&event))
        return e->PathList();
    return nullptr;
}

void PostUiEvent(wxWindow* target, wxEventType type, wxString text, int value) {
    // GetEventHandler returns the top of the window's handler stack, so a pushed handler sees the
    // event first.
    Queue(target ? target->GetEventHandler() : nullptr, NewEvent(type, text, value, nullptr));
}

void PostHandlerEvent(wxEvtHandler* target, wxEventType type, wxString text, int value) {
    // Used for handlers that are not windows, such as the backup object.
    Queue(target, NewEvent(type, text, value, nullptr));
}

void PostUiEventEx(wxWindow* target, wxEventType type, wxString text, int value,
                   std::unique_ptr<UiPathList> list) {
    Queue(target ? target->GetEventHandler() : nullptr, NewEvent(type, text, value, std::move(list)));
}

void SendUiEvent(wxWindow* target, wxEventType type, wxString text, int value) {
    wxCommandEvent event(type, 0);
    event.SetString(text);
    event.SetInt(value);
    // Synchronous: the handlers have finished when Process returns.
    Process(target, event);
}

namespace {

// A busy event carries its flow's token as its id.
wxCommandEvent* NewBusyEvent(wxEventType type, const wxString& text, int value, int token) {
    wxCommandEvent* event = NewEvent(type, text, value, nullptr);
    // NewEvent always creates with id 0, so the token is set afterwards.
    event->SetId(token);
    return event;
}

void SendBusyEvent(wxWindow* target, wxEventType type, const wxString& text, int value, int token) {
    // Here the token goes straight into the constructor's id.
    wxCommandEvent event(type, token);
    event.SetString(text);
    event.SetInt(value);
    Process(target, event);
}

} // namespace

void PostBeginBusy(wxWindow* main, kxm::BusyHold& hold, wxString text, int pulse) {
    // hold.begin() runs even when main is null, so the token is taken and the event is then
    // deleted by Queue.
    Queue(main ? main->GetEventHandler() : nullptr, NewBusyEvent(EVT_MAIN_BEGIN_BUSY, text, pulse, hold.begin()));
}

void PostEndBusy(wxWindow* main, kxm::BusyHold& hold) {
    // hold.end() runs even with a null main, so the hold is released either way.
    if (const int token = hold.end())
        Queue(main ? main->GetEventHandler() : nullptr, NewBusyEvent(EVT_MAIN_END_BUSY, wxEmptyString, -1, token));
}

void SendBeginBusy(wxWindow* main, kxm::BusyHold& hold, wxString text, int pulse) {
    // Same token step as the post form, but the window handles the begin before this returns.
    SendBusyEvent(main, EVT_MAIN_BEGIN_BUSY, text, pulse, hold.begin());
}

void SendEndBusy(wxWindow* main, kxm::BusyHold& hold) {
    if (const int token = hold.end())
        SendBusyEvent(main, EVT_MAIN_END_BUSY, wxEmptyString, -1, token);
}

void PostShowCancel(wxWindow* main, const kxm::BusyHold& hold, bool show) {
    // Reads the current token without taking a new one; show becomes the int 1 or 0.
    Queue(main ? main->GetEventHandler() : nullptr,
          NewBusyEvent(EVT_MAIN_SHOW_CANCEL, wxEmptyString, show ? 1 : 0, hold.token()));
}

void SendShowCancel(wxWindow* main, const kxm::BusyHold& hold, bool show) {
    SendBusyEvent(main, EVT_MAIN_SHOW_CANCEL, wxEmptyString, show ? 1 : 0, hold.token());
}

void PostFlowProgress(wxWindow* target, const kxm::BusyHold& hold, wxString text, int value) {
    // Differs from PostFlowEvent only in the fixed event type.
    PostFlowEvent(target, hold, EVT_MAIN_PROGRESS, text, value);
}

void PostFlowEvent(wxWindow* target, const kxm::BusyHold& hold, wxEventType type, wxString text, int value) {
    Queue(target ? target->GetEventHandler() : nullptr, NewBusyEvent(type, text, value, hold.token()));
}

void SendUiEventEx(wxWindow* target, wxEventType type, wxString text, int value,
                   std::unique_ptr<UiPathList> list) {
    // Without a list this is a plain command event, the same as SendUiEvent builds.
    if (!list) {
        SendUiEvent(target, type, text, value);
        return;
    }
    // The list is freed when this stack event and any copies the handler keeps are gone.
    KXMPathListEvent event(type, std::shared_ptr<const UiPathList>(std::move(list)));
    event.SetString(text);
    event.SetInt(value);
    Process(target, event);
}
