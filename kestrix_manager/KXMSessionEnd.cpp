#include "kestrix_manager/KXMSessionEnd.h"

#include <wx/app.h>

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

std::vector<wxDialog*> KXMSessionEnd::OpenModalDialogs() const {
    std::vector<wxDialog*> open;
    for (const Shown& shown : shown_)
        if (shown.open())
            open.push_back(shown.dialog.get());
    return open;
}

#ifdef KX_TEST_BUILD
std::size_t KXMSessionEnd::OpenModalCount() const { return OpenModalDialogs().size(); }
#endif

void KXMSessionEnd::EndInnermost() {
    const auto innermost = std::find_if(shown_.rbegin(), shown_.rend(), [](const Shown& s) { return s.open(); });
    if (innermost == shown_.rend() || innermost->ended)
        return;
    innermost->ended = true;
    innermost->dialog->EndModal(wxID_CANCEL);
}

bool KXMSessionEnd::ReadyToClose() {
    ending_ = true;
    if (OpenModalDialogs().empty())
        return true;
    // Its loop is the one that runs; the next one out is ended once it has returned.
    EndInnermost();
    return false;
}

void KXMSessionEnd::Request() {
    wxWindow* window = mainWindow_.get();
    if (window && !window->IsBeingDeleted())
        window->Close(true);
}

int KXMSessionEnd::Enter(wxDialog* dialog) {
    if (ending_)
        return wxID_CANCEL;
    // Gone dialogs go from the list; one that another hook answered without showing
    // stays until it goes, but never counts as open. A dialog passes the hook once
    // more through its base class's ShowModal: it is listed once.
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [](const Shown& s) { return !s.dialog; }),
                 shown_.end());
    const auto listed =
        std::find_if(shown_.begin(), shown_.end(), [dialog](const Shown& s) { return s.dialog.get() == dialog; });
    if (listed != shown_.end())
        shown_.erase(listed);
    shown_.push_back(Shown{dialog, false});
    return wxID_NONE;
}

void KXMSessionEnd::Exit(wxDialog* dialog) {
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(),
                                [dialog](const Shown& s) { return !s.dialog || s.dialog.get() == dialog; }),
                 shown_.end());
    if (!ending_ || !wxTheApp)
        return;
    // The loop that runs now is the next open dialog's: it is ended in its turn.
    if (!OpenModalDialogs().empty()) {
        EndInnermost();
        return;
    }
    // Once the caller of this dialog has returned to the main loop.
    wxWeakRef<wxWindow> window = mainWindow_;
    wxTheApp->CallAfter([window] {
        if (window && !window->IsBeingDeleted())
            window->Close(true);
    });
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
