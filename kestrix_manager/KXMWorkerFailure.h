#pragma once
// How a flow ends when its worker throws (WorkerSlot's failure handler): the busy holds
// the flow may hold end, so the window is free again; `ended` runs on the GUI thread and
// does what the flow's own end would have done for the rest of the program; the failure
// is logged, and a box tells the user which work stopped and why.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <functional>
#include <string>
#include <vector>

class wxWindow;
namespace kxm {
class BusyHold;
}

// `main`: the main window (it holds the busy state); `gui`: the window whose queue runs
// `ended` and the box (one that joins the slot before it goes); `flow`: the work as the
// box names it ("Sending files to the Kestrix").
WorkerSlot::Failure FlowFailure(wxWindow* main, wxWindow* gui, std::string flow, std::vector<kxm::BusyHold*> holds,
                                std::function<void()> ended = nullptr);

// The box's text for a flow that stopped on `what`.
std::string FlowFailureText(const std::string& flow, const std::string& what);
