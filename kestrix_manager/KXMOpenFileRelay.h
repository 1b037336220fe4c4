#pragma once
// Carries the paths that other instances hand over to the main window as
// EVT_MAIN_OPEN_FILE (which the main window passes to the Manage page). A path
// waits while the main window cannot take it: before the user has accepted the
// agreements, while the window is busy, and while a modal dialog runs (the channel
// is served from inside dialogs too). Waiting paths go on one at a time when the
// program is idle again.
#include "kestrix_manager/shell/OpenFileHold.h"

#include <wx/event.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <string>

class KXMOpenFileRelay : public wxEvtHandler {
public:
    // canTake: whether the main window can take a path now, apart from dialogs.
    KXMOpenFileRelay(wxWindow* mainWindow, std::function<bool()> canTake);
    ~KXMOpenFileRelay() override;

    // A path from another instance (GUI thread).
    void Receive(const std::string& path);
    // Hands on the next waiting path when the program can take it; true when it did.
    bool Poll();
    std::size_t HeldCount() const { return hold_.HeldCount(); }

private:
    bool Ready() const;
    void Deliver(const std::string& path);
    void OnIdle(wxIdleEvent& event);

    wxWeakRef<wxWindow> mainWindow_;
    std::function<bool()> canTake_;
    kxm::OpenFileHold hold_;
};
