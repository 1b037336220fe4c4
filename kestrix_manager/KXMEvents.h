#pragma once
// The program's own command events: how workers report to the GUI and how windows
// tell each other to act. Every event is a wxCommandEvent with id 0 (the busy events:
// their flow's token), a text and an int (-1 where the type carries none). Workers
// only post (PostUiEvent, PostHandlerEvent, PostUiEventEx, PostBeginBusy, PostEndBusy);
// the GUI thread may also send (SendUiEvent, SendUiEventEx, SendBeginBusy,
// SendEndBusy), which runs the handlers before returning.
#include <wx/event.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

class wxWindow;
namespace kxm {
class BusyHold;
}

// Main window.
wxDECLARE_EVENT(EVT_MAIN_DEVICE_NOT_FOUND, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_DEVICE_STATE_CHANGED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_CONNECT_REQUEST, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_AUTO_BACKUP, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_STARTUP_CHECKS, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_CONNECTION_STATE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_OPEN_FILE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_GET_DIAG_FILE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_RESUME_PENDING, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_DIAG_FILE_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_PROGRAM_UPDATE_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_PROGRAM_UPDATE_DOWNLOADED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_PRIMARY_PULSE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_SECONDARY_PULSE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_CANCEL, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_SHOW_CANCEL, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_END_BUSY, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_SECONDARY_PULSE_MODE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_SECONDARY_PROGRESS, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_SECONDARY_VALUE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_PROGRESS, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_PROGRESS_TITLE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_PROGRESS_VALUE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_BEGIN_BUSY, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_DOWNLOAD_STARTED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_SELECT_PAGE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_STATUS_TEXT, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_UPDATE_TITLE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_CHECK_FIRMWARE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MAIN_RELEASE_NOTES_LOADED, wxCommandEvent);

// Manage page. COPY_FILES_FROM_PC, COPY_TO_PC_DONE, ASK_SAVE_LOCATION and
// UNPACK_MAP_PACK carry a path list (UiEventPathList).
wxDECLARE_EVENT(EVT_MANAGE_COPY_FILES_FROM_PC, wxCommandEvent);
wxDECLARE_EVENT(EVT_MANAGE_COPY_TO_PC_DONE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MANAGE_DEVICE_FILES_SCANNED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MANAGE_ASK_SAVE_LOCATION, wxCommandEvent);
wxDECLARE_EVENT(EVT_MANAGE_RELOAD_MAPS, wxCommandEvent);
wxDECLARE_EVENT(EVT_MANAGE_MAP_DETAILS_UPDATED, wxCommandEvent);
wxDECLARE_EVENT(EVT_MANAGE_UNPACK_MAP_PACK, wxCommandEvent);

// Updates page.
wxDECLARE_EVENT(EVT_UPDATES_CHECK_FIRMWARE, wxCommandEvent);
wxDECLARE_EVENT(EVT_UPDATES_CHECK_FINISHED, wxCommandEvent);
wxDECLARE_EVENT(EVT_UPDATES_UPDATE_FINISHED, wxCommandEvent);

// ECU data backup (handled by the Manage page).
wxDECLARE_EVENT(EVT_ECU_BACKUP_FOLDER_ERROR, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_TRANSFER, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_DIFFERS, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_MISSING_ON_KX, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_NOT_FOUND, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_TRANSFER_DONE, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_TRANSFER_FAILED, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_RESTORE_DONE, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_RESTORE_FAILED, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_FINISHED, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_RELEASE, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_CHECK_FAILED, wxCommandEvent);
wxDECLARE_EVENT(EVT_ECU_BACKUP_DECLINED, wxCommandEvent);

// USB device arrival and removal (main window).
wxDECLARE_EVENT(EVT_USB_DEVICE_ARRIVED, wxCommandEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_REMOVED, wxCommandEvent);

// A list of local file paths handed over with an event. The event owns it: every
// copy of the event shares it and the last one to go frees it, so a list whose
// event is never handled (the target closed first) is freed all the same.
using UiPathList = std::vector<std::string>;

// The command event that carries a path list; handlers see it as a wxCommandEvent
// and take the list with UiEventPathList.
class KXMPathListEvent : public wxCommandEvent {
public:
    KXMPathListEvent(wxEventType type, std::shared_ptr<const UiPathList> list)
        : wxCommandEvent(type, 0), list_(std::move(list)) {}
    wxEvent* Clone() const override { return new KXMPathListEvent(*this); }
    const std::shared_ptr<const UiPathList>& PathList() const { return list_; }

private:
    std::shared_ptr<const UiPathList> list_;
};

// The path list an event carries, or null when it carries none.
std::shared_ptr<const UiPathList> UiEventPathList(const wxEvent& event);

// Queue an event on target's event handler; safe from any thread, returns at once.
// A null target drops the event.
void PostUiEvent(wxWindow* target, wxEventType type, wxString text, int value);
void PostHandlerEvent(wxEvtHandler* target, wxEventType type, wxString text, int value);
void PostUiEventEx(wxWindow* target, wxEventType type, wxString text, int value,
                   std::unique_ptr<UiPathList> list);

// The busy state of one flow on the main window: each begin shows its text (a pulse
// above 0 moves the gauge by itself) and holds the window with the flow's token (the
// events' id, kxm::BusyHold); the end releases that token only, and nothing when the
// flow holds none. Post from any thread; Send on the GUI thread, handled at once.
void PostBeginBusy(wxWindow* main, kxm::BusyHold& hold, wxString text, int pulse);
void PostEndBusy(wxWindow* main, kxm::BusyHold& hold);
void SendBeginBusy(wxWindow* main, kxm::BusyHold& hold, wxString text, int pulse);
void SendEndBusy(wxWindow* main, kxm::BusyHold& hold);
// A flow's Cancel offered or taken away (EVT_MAIN_SHOW_CANCEL with its token): the window
// shows it while it shows that flow. Post from any thread; Send on the GUI thread.
void PostShowCancel(wxWindow* main, const kxm::BusyHold& hold, bool show);
void SendShowCancel(wxWindow* main, const kxm::BusyHold& hold, bool show);
// A flow's progress (EVT_MAIN_PROGRESS with its token) to target (the main window, or a
// page it travels up from): shown while the window shows that flow, kept for it until then.
void PostFlowProgress(wxWindow* target, const kxm::BusyHold& hold, wxString text, int value);
// Any other progress event of a flow (its gauge value, title prefix, secondary row),
// with its token: shown only while the window shows that flow.
void PostFlowEvent(wxWindow* target, const kxm::BusyHold& hold, wxEventType type, wxString text, int value);

// Process an event on target's event handler at once; GUI thread only.
void SendUiEvent(wxWindow* target, wxEventType type, wxString text, int value);
void SendUiEventEx(wxWindow* target, wxEventType type, wxString text, int value,
                   std::unique_ptr<UiPathList> list);
