#pragma once
// What the Updates page's workers tell the windows: the main window's busy, progress and
// status events and the page's own result events, each with a text and a number. The
// window side queues them; workers never wait for them.
#include <string>

namespace update {

enum class WorkerEvent {
    BeginBusy,       // main window: EVT_MAIN_BEGIN_BUSY
    ShowCancel,      // main window: EVT_MAIN_SHOW_CANCEL
    Progress,        // main window: EVT_MAIN_PROGRESS
    ProgressValue,   // main window: EVT_MAIN_PROGRESS_VALUE
    ProgressTitle,   // main window: EVT_MAIN_PROGRESS_TITLE
    StatusText,      // main window: EVT_MAIN_STATUS_TEXT
    EndBusy,         // main window: EVT_MAIN_END_BUSY
    CheckFinished,   // page: EVT_UPDATES_CHECK_FINISHED (found version text, result)
    UpdateFinished,  // page: EVT_UPDATES_UPDATE_FINISHED (result)
};

class WorkerEvents {
public:
    virtual ~WorkerEvents() = default;
    // Queues the event; called from worker threads.
    virtual void post(WorkerEvent event, const std::string& text, int value) = 0;
};

} // namespace update
