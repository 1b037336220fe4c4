/*
 * Hands paths from other instances on to the main window as EVT_MAIN_OPEN_FILE, or leaves them in
 * an OpenFileHold, which decides from the window's readiness whether to pass a path on now, keep
 * it or drop it. Ready means the window still exists and is not being deleted, no modal dialog is
 * shown, and canTake agrees. Each idle event of the app hands on at most one kept path.
 */
#include "kestrix_manager/KXMOpenFileRelay.h"

#include "kestrix_manager/KXMEvents.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/toplevel.h>

namespace {

// The channel is served from inside modal dialogs too; a path is not handed on
// under one.
bool ModalDialogShown() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
            return true;
    }
    return false;
}

} // namespace

KXMOpenFileRelay::KXMOpenFileRelay(wxWindow* mainWindow, std::function<bool()> canTake)
    : mainWindow_(mainWindow), canTake_(std::move(canTake)) {
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_IDLE, &KXMOpenFileRelay::OnIdle, this);
}

KXMOpenFileRelay::~KXMOpenFileRelay() {
    // Unbinding here keeps the app's idle events from calling a destroyed relay.
    if (wxTheApp)
        wxTheApp->Unbind(wxEVT_IDLE, &KXMOpenFileRelay::OnIdle, this);
}

bool KXMOpenFileRelay::Ready() const {
    wxWindow* window = mainWindow_.get();
    if (!window || window->IsBeingDeleted())
        return false;
    // An empty canTake counts as not ready, so paths keep waiting.
    return !ModalDialogShown() && canTake_ && canTake_();
}

void KXMOpenFileRelay::Deliver(const std::string& path) {
    PostUiEvent(mainWindow_.get(), EVT_MAIN_OPEN_FILE, wxString::FromUTF8(path), -1);
}

void KXMOpenFileRelay::Receive(const std::string& path) {
    switch (hold_.Arrive(path, Ready())) {
    case kxm::OpenFileHold::Arrival::HandOnNow:
        Deliver(path);
        break;
    case kxm::OpenFileHold::Arrival::Held:
        break;
    case kxm::OpenFileHold::Arrival::Dropped:
        wxLogWarning("too many files handed over while busy; dropped %s", wxString::FromUTF8(path));
        break;
    }
}

bool KXMOpenFileRelay::Poll() {
    if (hold_.HeldCount() == 0)
        return false;
    std::optional<std::string> next = hold_.TakeNext(Ready());
    if (!next)
        return false;
    Deliver(*next);
    return true;
}

void KXMOpenFileRelay::OnIdle(wxIdleEvent& event) {
    // Skipped so that other idle handlers still run.
    event.Skip();
    Poll();
}
