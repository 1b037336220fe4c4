#include "kestrix_manager/KXMTaskWindow.h"

#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/ShowEcuDataMessage.h"
#include "kestrix_manager/device/KXPromptAnswer.h"

#include <wx/event.h>
#include <wx/weakref.h>
#include <wx/window.h>

KXMTaskWindow::KXMTaskWindow(wxEvtHandler* gui, wxWindow* frame, const std::atomic<bool>* stop)
    : gui_(gui), frame_(frame), stop_(stop) {}

void KXMTaskWindow::postProgress(const std::string& utf8Text, int value) {
    PostUiEvent(frame_, EVT_MAIN_PROGRESS, wxString::FromUTF8(utf8Text), value);
}

int KXMTaskWindow::showEcuDataMessage(const std::string& messageKey) {
    if (stop_ && stop_->load())
        return KX_ID_CANCEL;
    auto answer = std::make_shared<KXPromptAnswer>();
    wxWeakRef<wxWindow> parent(frame_);
    const std::atomic<bool>* stop = stop_;
    gui_->CallAfter([answer, parent, messageKey, stop] {
        if (!parent || (stop && stop->load())) {
            answer->give(KX_ID_CANCEL);
            return;
        }
        const int result = ShowEcuDataMessage(parent.get(), messageKey);
        answer->give(result == wxID_OK ? KX_ID_OK : KX_ID_CANCEL);
    });
    return answer->wait(stop_, KX_ID_CANCEL);
}
