#pragma once
// How the page's workers show their progress: the main window's progress window in the
// program, a recorder in tests. Called from the worker's own thread.
#include <functional>
#include <string>

namespace manage {

class BusyReporter {
public:
    virtual ~BusyReporter() = default;
    // Shows the progress window; a gauge value above 0 makes the gauge move on its own.
    virtual void beginBusy(const std::string& text, int gauge) = 0;
    // New text; a value of 0 or more also sets the gauge, -1 changes only the text.
    virtual void progress(const std::string& text, int value) = 0;
    // Offers the progress window's Cancel (or takes it away); only a task that stops
    // when it is pressed offers it.
    virtual void showCancel(bool show) = 0;
    virtual void endBusy() = 0;
};

// The pauses that let the user read a progress text (seconds, milliseconds); tests pass
// one that does not wait.
using Pause = std::function<void(int seconds, int milliseconds)>;
Pause DefaultPause();

} // namespace manage
