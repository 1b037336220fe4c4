/*
 * Passes a flow's task calls to the GUI: progress goes to the frame through PostFlowProgress with
 * the busy hold, and questions go through AskOnGuiThread with the stop flag and KX_ID_CANCEL.
 */
#include "kestrix_manager/KXMTaskWindow.h"

#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/ShowEcuDataMessage.h"

#include <wx/event.h>
#include <wx/window.h>

KXMTaskWindow::KXMTaskWindow(wxEvtHandler* gui, wxWindow* frame, const kxm::BusyHold& busy,
                             const std::atomic<bool>* stop)
    : gui_(gui), frame_(frame), busy_(busy), stop_(stop) {}

void KXMTaskWindow::postProgress(const std::string& utf8Text, int value) {
    PostFlowProgress(frame_, busy_, wxString::FromUTF8(utf8Text), value);
}

int KXMTaskWindow::showEcuDataMessage(const std::string& messageKey) {
    return AskOnGuiThread(gui_, frame_, stop_, KX_ID_CANCEL, [messageKey](wxWindow* parent) {
        // Only OK becomes KX_ID_OK; any other answer becomes KX_ID_CANCEL.
        return ShowEcuDataMessage(parent, messageKey) == wxID_OK ? KX_ID_OK : KX_ID_CANCEL;
    });
}
