#pragma once
// How the update engine reports to the user without windows: every progress step is an
// event kind with a text and a number, handed to a sink that the window side turns into
// its queued main-window events. The engine never waits for the sink.
#include "platform/http/DownloadEvents.h"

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

// The progress handler of an update: the engine's own events, and the download layer's
// reports of the files it fetches (ids 6000 and 6001), which it ignores by default.
class ProgressSink : public platform::http::DownloadEventSink {
public:
    // Queues the event; called from worker threads, returns at once.
    virtual void post(ProgressEvent event, const std::string& text, int64_t value) = 0;

    void OnBegin(int, const std::string&) override {}
    void OnProgress(const platform::http::DownloadProgress&) override {}
    void OnEnd(int, const std::string&, long, bool) override {}
};

// Posts when a sink is given; engine steps accept a missing sink.
inline void Post(ProgressSink* sink, ProgressEvent event, const std::string& text, int64_t value) {
    if (sink)
        sink->post(event, text, value);
}

} // namespace update
