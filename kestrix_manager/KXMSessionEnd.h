#pragma once
// The end of the program, in an order that destroys no window under code that still
// waits for it. Destroying the main window destroys its child windows, and with them
// any modal dialog among them, which lives on the stack of the code that showed it and
// is still inside its own loop. So the main window goes only when no modal dialog's loop
// runs:
// - its close first ends the open modal dialogs, innermost first, one at a time (each
//   returns wxID_CANCEL and its caller goes on as after a Cancel): the toolkit ends only
//   the loop that runs now, so a dialog is ended once the one opened over it has
//   returned, and an outer dialog ended earlier would stay hidden with its loop running;
//   the window closes again, forced, once the outermost has returned and the callers'
//   stacks have unwound to the main loop;
// - from the first close on, no modal dialog opens (ShowModal returns wxID_CANCEL at
//   once): the window is destroyed at the toolkit's next idle time, which a dialog's
//   loop would bring while that dialog and its caller still live.
// A stop request (SIGTERM, SIGINT, SIGHUP) closes the main window, forced, the same way.
//
// The main window owns this and asks ReadyToClose in its close handler. Every box the
// program shows is one of the toolkit's own dialogs, which this can end (GTK's message
// box runs a loop of its own that only an answer ends).
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <cstddef>
#include <vector>

class KXMSessionEnd : public wxModalDialogHook {
public:
    explicit KXMSessionEnd(wxWindow* mainWindow);
    ~KXMSessionEnd() override;

    // GUI thread. The main window's close goes ahead: true when the window may be
    // destroyed now; false while open modal dialogs are being ended (the window is
    // closed again once the last has returned). Either way no dialog opens from now on.
    bool ReadyToClose();
    // A stop request: closes the main window, forced. GUI thread.
    void Request();

#ifdef KX_TEST_BUILD
    // For the tests: whether the close has begun, and the modal dialogs whose loop runs now.
    bool IsEnding() const { return ending_; }
    std::size_t OpenModalCount() const;
#endif

    // Installs handlers of SIGTERM, SIGINT and SIGHUP that call Request on sessionEnd
    // while it lives.
    static void HandleSignals(KXMSessionEnd* sessionEnd);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Shown {
        wxWeakRef<wxDialog> dialog;
        // Ended by this; its loop has not returned yet.
        bool ended = false;
        // Its loop is on the stack. One that another hook answered without showing is
        // never modal; one this ended is no longer modal, but its loop runs until
        // control comes back to it.
        bool open() const { return dialog && (ended || dialog->IsModal()); }
    };

    // Those whose loop is on the stack, outermost first.
    std::vector<wxDialog*> OpenModalDialogs() const;
    // Ends the innermost open dialog, unless it is ending already.
    void EndInnermost();

    wxWeakRef<wxWindow> mainWindow_;
    // Every dialog shown and not yet returned, in the order they were shown (the toolkit
    // lists its GTK file and folder choosers nowhere else).
    std::vector<Shown> shown_;
    bool ending_ = false;
};
