#pragma once
// Ends the program when the desktop session ends or the process is asked to stop
// (SIGTERM, SIGINT, SIGHUP): the main window closes, forced, as from its window
// menu, so the settings and the run log are written. Modal dialogs open at that
// moment are cancelled first and the window closes once the last has returned, so
// no window goes away under code that is still waiting for a dialog.
#include <wx/modalhook.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <vector>

class KXMSessionEnd : public wxModalDialogHook {
public:
    explicit KXMSessionEnd(wxWindow* mainWindow);
    ~KXMSessionEnd() override;

    // GUI thread.
    void Request();
    bool IsRequested() const { return requested_; }
    std::size_t OpenModalCount() const { return open_.size(); }

    // Installs handlers of SIGTERM, SIGINT and SIGHUP that call Request on
    // sessionEnd (which must outlive the event loop).
    static void HandleSignals(KXMSessionEnd* sessionEnd);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void CancelOpenDialogs();
    void CloseWhenNoDialog();

    wxWeakRef<wxWindow> mainWindow_;
    std::vector<wxDialog*> open_;
    bool requested_ = false;
};
