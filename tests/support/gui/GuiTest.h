#pragma once
// Fixture for tests that drive real windows. The harness main has already started
// a wx application (GTK on an Xvfb server of the test program's own, else on the
// shared $DISPLAY, one program at a time), switched to the
// user's locale, made every wx assertion fail the running test, sent the toolkit
// log to stderr and pointed HOME and the XDG folders at a private temporary tree.
//
// Modal dialogs never block a test: every dialog that opens takes the next answer
// given with AnswerModal (without being shown); one that finds no answer fails the
// test and is dismissed with wxID_CANCEL. AnswerModalLater lets the next one show
// for real and ends it after a while; AnswerModalShown lets it show, hands it to the
// test once it is up (for a screenshot) and ends it.
#include <gtest/gtest.h>

#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class wxDialog;
class wxWindow;

namespace kxtest {

// The longest a GUI test lets the main loop go unanswered. Work that belongs on a worker
// but runs on the GUI thread (a copy, an unpack, a wait for the device) holds it for
// seconds; a busy two-core machine, an X server that a screenshot froze or a ping queued
// behind a burst of progress events delay an answer by a few hundred milliseconds. The
// 100 ms a window may hold is a goal the benches measure, as the median of several runs.
inline constexpr std::chrono::milliseconds kFaultHold{2000};

struct SeenDialog {
    wxString title;
    wxString message;  // for message boxes; empty otherwise
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Destroys the top-level windows a test left, and fails the test when answers
    // given with AnswerModal were not used.
    void TearDown() override;

public:
    // Runs the event loop (X events, queued wx events, idle handling) until cond
    // holds; false when it did not within timeout. The default only ends a wait for
    // what never comes: a busy two-core machine takes seconds for what takes
    // milliseconds alone.
    static bool PumpUntil(const std::function<bool()>& cond,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Destroys a top-level window and runs the event loop until it is gone; false when it
    // stayed.
    static bool DestroyAndWait(wxWindow* window);
    // Runs the event loop for a while.
    static void Pump(std::chrono::milliseconds duration = std::chrono::milliseconds(50));
    // Runs the event loop until it is quiet: what was queued has run and calls posted
    // to it are answered at once. False when it did not settle within timeout.
    static bool WaitForQuietLoop(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The next modal dialog returns id at once, without showing.
    static void AnswerModal(int id);
    // The next modal dialog shows for real and ends with id after delay.
    static void AnswerModalLater(int id, std::chrono::milliseconds delay = std::chrono::milliseconds(300));
    // The next modal dialog shows for real; once it is modal on the screen it is handed
    // to onShown (to be measured or photographed) and then ends with id. A message box
    // that passes the modal hook twice takes this one answer.
    static void AnswerModalShown(int id, std::function<void(wxDialog*)> onShown);
    // The next modal dialog is handed to act (without being shown), which may fill it
    // in as a user would, and ends with the id act returns.
    static void AnswerModalWith(std::function<int(wxDialog*)> act);
    // The next modal dialog shows for real; once it is on the screen and holds the
    // keyboard, `user` acts on it as a person would (PressKey, CloseWindowTitled) and the
    // dialog ends by what that does. One still open `limit` after the action fails the
    // test and ends with wxID_NONE.
    static void AnswerModalByUser(std::function<void(wxDialog*)> user,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Asks the window manager to close the newest window titled `title`, as its title
    // bar's close button does (needs StartWindowManager). False when it manages none.
    static bool CloseWindowTitled(const wxString& title);

private:
    static bool AskToClose(const wxString& title);

public:
    // Whether another process (the program started on its own) shows a window over one
    // of its own (its progress window, a box): a viewable top-level window of `pid` that
    // stands for another (WM_TRANSIENT_FOR), other than a tooltip. As a user sees the
    // program busy.
    static bool ShowsWindowOverItsOwn(pid_t pid);

public:
    // Takes back the answers not used yet; how many there were.
    static std::size_t DropModalAnswers();
    // The modal dialogs of this test, in order.
    static const std::vector<SeenDialog>& SeenDialogs();

    // Saves a screenshot of the whole X screen as <folder>/<name>.png (folder:
    // $KX_SCREENSHOT_DIR, else the build's screenshots/) and returns its path, or ""
    // when it could not be taken.
    static std::string SaveScreenshot(const std::string& name);

    // A key pressed and released as the user does it, to whatever holds the keyboard
    // (modifiers: wxMOD_CONTROL, wxMOD_SHIFT, ...).
    static void PressKey(int key, int modifiers);
    // A left click in the middle of the window, the pointer moved there first.
    static void ClickOn(wxWindow* window);

    // Runs a small window manager (openbox) on the test's X server until the test ends,
    // for tests that need keyboard focus as a desktop gives it: without one, the
    // keyboard follows the pointer and no window is ever active. False when none could
    // be started.
    static bool StartWindowManager();
};

} // namespace kxtest
