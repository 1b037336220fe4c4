#include "kestrix_manager/KXMSessionEnd.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <csignal>
#include <vector>

namespace {

KXMSessionEnd* signalTarget = nullptr;

// The dialogs whose modal loop runs, but `leaving` (its loop has just ended).
std::vector<wxDialog*> OpenModalDialogs(const wxDialog* leaving = nullptr) {
    std::vector<wxDialog*> open;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog != leaving && dialog->IsModal())
            open.push_back(dialog);
    return open;
}

} // namespace

KXMSessionEnd::KXMSessionEnd(wxWindow* mainWindow) : mainWindow_(mainWindow) {
    Register();
}

KXMSessionEnd::~KXMSessionEnd() {
    if (signalTarget == this)
        signalTarget = nullptr;
    Unregister();
}

std::size_t KXMSessionEnd::OpenModalCount() { return OpenModalDialogs().size(); }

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

int KXMSessionEnd::Enter(wxDialog*) { return ending_ ? wxID_CANCEL : wxID_NONE; }

void KXMSessionEnd::Exit(wxDialog* dialog) {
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
