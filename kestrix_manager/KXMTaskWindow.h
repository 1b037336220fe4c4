#pragma once
// The device tasks' window: progress lines go to the main window as queued events, and
// a question is handed to the GUI thread, where ShowEcuDataMessage asks it, while the
// task's thread waits for the answer. No toolkit call is made from the task's thread,
// and the GUI thread never waits for the task. Set the stop flag before this goes: a
// waiting question then answers cancel.
#include "kestrix_manager/device/KXTaskWindow.h"

#include <atomic>

class wxEvtHandler;
class wxWindow;
namespace kxm {
class BusyHold;
}

class KXMTaskWindow : public KXTaskWindow {
public:
    // `gui` runs the questions (its pending calls go with it); `frame` receives the
    // progress, as the progress of the flow of `busy`, and parents the boxes.
    KXMTaskWindow(wxEvtHandler* gui, wxWindow* frame, const kxm::BusyHold& busy, const std::atomic<bool>* stop);

    void postProgress(const std::string& utf8Text, int value) override;
    int showEcuDataMessage(const std::string& messageKey) override;

private:
    wxEvtHandler* gui_;
    wxWindow* frame_;
    const kxm::BusyHold& busy_;
    const std::atomic<bool>* stop_;
};
