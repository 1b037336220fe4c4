#pragma once
// What a device task needs of the window it reports to. Device-side code never touches
// a window: the shell implements this with its events and dialogs, tests with a
// recorder. Both calls come from the task's worker thread.
#include <string>

// The dialog result of a confirmed message (the toolkit's OK button id).
constexpr int KX_ID_OK = 5100;
// The result when the question was cancelled or could not be asked.
constexpr int KX_ID_CANCEL = 5101;

class KXTaskWindow {
public:
    virtual ~KXTaskWindow() = default;
    // Queues a progress line (EVT_MAIN_PROGRESS with `value`); never waits.
    virtual void postProgress(const std::string& utf8Text, int value) = 0;
    // Shows the device's message `messageKey` in a modal "ECU Data" message box on the
    // GUI thread and waits for the answer: KX_ID_OK when confirmed. Implementations
    // return KX_ID_CANCEL when the worker is told to stop before the user answers.
    virtual int showEcuDataMessage(const std::string& messageKey) = 0;
};
