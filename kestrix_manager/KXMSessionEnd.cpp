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

std::vector<wxDialog*> KXMSessionEnd::OpenModalDialogs(const wxDialog* leaving) const {
    std::vector<wxDialog*> open;
    for (const auto& shown : shown_)
        if (wxDialog* dialog = shown.get(); dialog && dialog != leaving && dialog->IsModal() &&
                                            std::find(open.begin(), open.end(), dialog) == open.end())
            open.push_back(dialog);
    return open;
}

#ifdef KX_TEST_BUILD
std::size_t KXMSessionEnd::OpenModalCount() const { return OpenModalDialogs().size(); }
#endif

bool KXMSessionEnd::ReadyToClose() {
    ending_ = true;
    const std::vector<wxDialog*> open = OpenModalDialogs();
    // Each loop ends once control comes back to it; the innermost returns first.
    for (wxDialog* dialog : open)
        dialog->EndModal(wxID_CANCEL);
    return open.empty();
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
    // stays until it goes, but never counts as open.
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [](const wxWeakRef<wxDialog>& d) { return !d; }),
                 shown_.end());
    shown_.emplace_back(dialog);
    return wxID_NONE;
}

void KXMSessionEnd::Exit(wxDialog* dialog) {
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(),
                                [dialog](const wxWeakRef<wxDialog>& d) { return !d || d.get() == dialog; }),
                 shown_.end());
    if (!ending_ || !OpenModalDialogs(dialog).empty() || !wxTheApp)
        return;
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
