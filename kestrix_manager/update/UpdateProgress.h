#pragma once
// How the update engine reports to the user without windows: every progress step is an
// event kind with a text and a number, handed to a sink that the window side turns into
// its queued main-window events. The engine never waits for the sink.
#include <cstdint>
#include <string>

namespace update {

enum class ProgressEvent {
    BeginBusy,           // EVT_MAIN_BEGIN_BUSY
    ShowCancel,          // EVT_MAIN_SHOW_CANCEL
    Progress,            // EVT_MAIN_PROGRESS
    ProgressTitle,       // EVT_MAIN_PROGRESS_TITLE
    SecondaryProgress,   // EVT_MAIN_SECONDARY_PROGRESS
    SecondaryPulseMode,  // EVT_MAIN_SECONDARY_PULSE_MODE
    DownloadStarted,     // EVT_MAIN_DOWNLOAD_STARTED: the number is the byte total
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Queues the event; called from worker threads, returns at once.
    virtual void post(ProgressEvent event, const std::string& text, int64_t value) = 0;
};

// Posts when a sink is given; engine steps accept a missing sink.
inline void Post(ProgressSink* sink, ProgressEvent event, const std::string& text, int64_t value) {
    if (sink)
        sink->post(event, text, value);
}

} // namespace update
