// A worker's question to the user, asked on the GUI thread (see KXMPagePrompts.h). Its
// own file: the thread sanitizer's build compiles it alone with its stress test.
#include "kestrix_manager/KXMPagePrompts.h"

#include "kestrix_manager/device/KXPromptAnswer.h"

#include <wx/event.h>
#include <wx/window.h>

int AskOnGuiThread(wxEvtHandler* gui, wxWindow* parent, const std::atomic<bool>* stop, int onStop,
                   std::function<int(wxWindow*)> ask) {
    if (stop && stop->load())
        return onStop;
    auto answer = std::make_shared<KXPromptAnswer>();
    // Whether the window still lives is known only on the GUI thread: the queued call
    // runs while `gui` lives, and `parent` lives as long as `gui`.
    gui->CallAfter([answer, parent, stop, onStop, ask = std::move(ask)] {
        if ((stop && stop->load()) || parent->IsBeingDeleted()) {
            answer->give(onStop);
            return;
        }
        answer->give(ask(parent));
    });
    return answer->wait(stop, onStop);
}
