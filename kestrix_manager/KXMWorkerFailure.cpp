/*
 * Builds the failure handler a WorkerSlot runs when its work throws. It logs the text and posts
 * the end of each busy hold to the main window. It then queues `ended` and an error box on the GUI
 * window.
 */
#include "kestrix_manager/KXMWorkerFailure.h"

#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMShellStorage.h"

#include <wx/msgdlg.h>
#include <wx/window.h>

std::string FlowFailureText(const std::string& flow, const std::string& what) {
    return flow + " stopped because of an unexpected error: " + what + ".";
}

WorkerSlot::Failure FlowFailure(wxWindow* main, wxWindow* gui, std::string flow, std::vector<kxm::BusyHold*> holds,
                                std::function<void()> ended) {
    return [main, gui, flow = std::move(flow), holds = std::move(holds), ended = std::move(ended)](
               const std::string& what) {
        const std::string text = FlowFailureText(flow, what);
        KXMLogMessage(wxString::FromUTF8(text));
        // An end of a hold the flow does not hold (any more) releases nothing.
        for (kxm::BusyHold* hold : holds)
            PostEndBusy(main, *hold);
        // Toolkit calls go through `gui`'s queue, not the calling thread. `ended` runs first, so
        // the rest of the program is back to its idle state before the modal box waits.
        gui->CallAfter([gui, text, ended] {
            if (ended)
                ended();
            PagePrompts().Message(wxGetTopLevelParent(gui), wxString::FromUTF8(text), "Kestrix Manager Error",
                                  wxOK | wxICON_ERROR);
        });
    };
}
