#include "kestrix_manager/KXMSessionEnd.h"

#include <wx/app.h>
#include <wx/dialog.h>

#include <algorithm>
#include <csignal>

namespace {

KXMSessionEnd* signalTarget = nullptr;

} // namespace

KXMSessionEnd::KXMSessionEnd(wxWindow* mainWindow) : mainWindow_(mainWindow) {
    Register();
}

KXMSessionEnd::~KXMSessionEnd() {
    if (signalTarget == this)
        signalTarget = nullptr;
    Unregister();
}

int KXMSessionEnd::Enter(wxDialog* dialog) {
    open_.push_back(dialog);
    if (requested_)
        CancelOpenDialogs();
    return wxID_NONE;
}

void KXMSessionEnd::Exit(wxDialog* dialog) {
    auto it = std::find(open_.rbegin(), open_.rend(), dialog);
    if (it != open_.rend())
        open_.erase(std::next(it).base());
    if (requested_ && open_.empty() && wxTheApp)
        wxTheApp->CallAfter([this] { CloseWhenNoDialog(); });
}

void KXMSessionEnd::Request() {
    requested_ = true;
    CloseWhenNoDialog();
}

void KXMSessionEnd::CancelOpenDialogs() {
    // The toolkit's own message boxes cannot be ended from here; they end when
    // answered, and the window closes then.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        if ((*it)->IsModal())
            (*it)->EndModal(wxID_CANCEL);
}

void KXMSessionEnd::CloseWhenNoDialog() {
    if (!open_.empty()) {
        CancelOpenDialogs();
        return;
    }
    wxWindow* window = mainWindow_.get();
    if (window && !window->IsBeingDeleted())
        window->Close(true);
}

void KXMSessionEnd::HandleSignals(KXMSessionEnd* sessionEnd) {
    signalTarget = sessionEnd;
    if (!wxTheApp)
        return;
    // The toolkit calls these on the GUI thread, from its event loop.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        wxTheApp->SetSignalHandler(signal, [](int) {
            if (signalTarget)
                signalTarget->Request();
        });
}
