#include "tests/support/gui/GuiTest.h"

#include "platform/DesktopLaunch.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

// Last: its macros (None, Success, ...) would meet the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace kxtest {
namespace {

struct Answer {
    int id;
    bool show;
    std::chrono::milliseconds delay;
    std::function<int(wxDialog*)> act;  // answers in place of id when set
    std::function<void(wxDialog*)> onShown;  // handed the shown dialog before it ends
    std::function<void(wxDialog*)> user;     // acts on the shown dialog, which ends by itself
};

// Ends a shown modal dialog when its time has come, or lets the user end it.
class EndModalTimer : public wxTimer {
public:
    EndModalTimer(wxDialog* dialog, int id, std::function<void(wxDialog*)> onShown,
                  std::function<void(wxDialog*)> user = nullptr, std::chrono::milliseconds limit = {})
        : dialog_(dialog), id_(id), onShown_(std::move(onShown)), user_(std::move(user)), limit_(limit) {}
    void Notify() override {
        if (!dialog_->IsModal()) {
            Start(20, wxTIMER_ONE_SHOT);  // not running its loop yet
            return;
        }
        if (user_) {
            ByUser();
            return;
        }
        if (onShown_)
            onShown_(dialog_);
        dialog_->EndModal(id_);
    }
    wxDialog* dialog() const { return dialog_; }
    bool looks() const { return static_cast<bool>(onShown_) || static_cast<bool>(user_); }

private:
    // The user acts once the dialog holds the keyboard; a dialog that does not end by it
    // within the limit fails the test.
    void ByUser() {
        using Clock = std::chrono::steady_clock;
        if (acted_) {
            ADD_FAILURE() << "dialog \"" << dialog_->GetTitle().utf8_string() << "\" did not end by the user's action";
            dialog_->EndModal(wxID_NONE);
            return;
        }
        if (!dialog_->IsActive()) {
            const auto now = Clock::now();
            if (activeBy_ == Clock::time_point())
                activeBy_ = now + std::chrono::seconds(10);
            // A window manager gives a new dialog the keyboard; a click on its margin
            // does when it has not (one that came up beside a window just started).
            if (now > nextClick_) {
                if (nextClick_ != Clock::time_point()) {
                    wxUIActionSimulator mouse;
                    mouse.MouseMove(dialog_->ClientToScreen(wxPoint(2, 2)));
                    mouse.MouseClick();
                }
                nextClick_ = now + std::chrono::seconds(1);
            }
            if (now < activeBy_) {
                Start(20, wxTIMER_ONE_SHOT);
                return;
            }
            ADD_FAILURE() << "dialog \"" << dialog_->GetTitle().utf8_string() << "\" never held the keyboard";
            dialog_->EndModal(wxID_NONE);
            return;
        }
        acted_ = true;
        Start(static_cast<int>(limit_.count()), wxTIMER_ONE_SHOT);
        const auto user = user_;
        user(dialog_);
    }

    wxDialog* dialog_;
    int id_;
    std::function<void(wxDialog*)> onShown_;
    std::function<void(wxDialog*)> user_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point activeBy_;
    std::chrono::steady_clock::time_point nextClick_;
    bool acted_ = false;
};

class ModalAnswers : public wxModalDialogHook {
public:
    std::deque<Answer> answers;
    std::vector<SeenDialog> seen;
    std::vector<std::unique_ptr<EndModalTimer>> timers;

    void Reset() {
        answers.clear();
        seen.clear();
        timers.clear();
    }

protected:
    int Enter(wxDialog* dialog) override {
        SeenDialog d;
        d.title = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
            d.message = box->GetMessage();
        seen.push_back(d);
        // A message box passes the hook twice, as itself and as a dialog: the answer
        // that waits to look at it holds it for both.
        for (const auto& t : timers)
            if (t->dialog() == dialog && t->looks() && t->IsRunning())
                return wxID_NONE;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected modal dialog \"" << d.title.utf8_string() << "\": "
                          << d.message.utf8_string();
            return wxID_CANCEL;
        }
        Answer a = answers.front();
        answers.pop_front();
        if (a.act)
            return a.act(dialog);
        if (!a.show)
            return a.id;
        if (a.user) {
            timers.push_back(std::make_unique<EndModalTimer>(dialog, a.id, nullptr, std::move(a.user), a.delay));
            timers.back()->Start(20, wxTIMER_ONE_SHOT);
            return wxID_NONE;
        }
        timers.push_back(std::make_unique<EndModalTimer>(dialog, a.id, std::move(a.onShown)));
        timers.back()->Start(static_cast<int>(a.delay.count()), wxTIMER_ONE_SHOT);
        return wxID_NONE;
    }
    // A dialog that has ended is not touched again (it may be gone soon after).
    void Exit(wxDialog* dialog) override {
        for (const auto& t : timers)
            if (t->dialog() == dialog)
                t->Stop();
    }
};

ModalAnswers& Answers() {
    static ModalAnswers* hook = [] {
        auto* h = new ModalAnswers;
        h->Register();
        return h;
    }();
    return *hook;
}

void PumpOnce() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        for (int i = 0; i < 1000 && loop->Pending(); ++i)
            loop->Dispatch();
    }
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

// The window manager a test started, stopped when the test ends.
pid_t& WindowManagerPid() {
    static pid_t pid = -1;
    return pid;
}

// Whether a window manager has announced itself on the display's root window.
bool WindowManagerRunning() {
    FILE* p = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
    if (!p)
        return false;
    std::array<char, 256> line{};
    const bool found = fgets(line.data(), line.size(), p) && std::string(line.data()).find("window id") != std::string::npos;
    pclose(p);
    return found;
}

void StopWindowManager() {
    pid_t& pid = WindowManagerPid();
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

void GuiTest::SetUp() { Answers().Reset(); }

void GuiTest::TearDown() {
    for (wxWindow* w : wxTopLevelWindows)
        w->Destroy();
    PumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(10));
    StopWindowManager();
    if (!Answers().answers.empty())
        ADD_FAILURE() << Answers().answers.size() << " modal answer(s) were not used";
    Answers().Reset();
}

bool GuiTest::PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        PumpOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool GuiTest::DestroyAndWait(wxWindow* window) {
    wxWeakRef<wxWindow> gone(window);
    window->Destroy();
    return PumpUntil([&] { return !gone; });
}

void GuiTest::Pump(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    PumpUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}

bool GuiTest::WaitForQuietLoop(std::chrono::milliseconds timeout) {
    // Two calls posted 10 ms apart both answered: the loop has caught up.
    MainLoopProbe settled(std::chrono::milliseconds(10));
    return PumpUntil([&] { return settled.Answered() >= 2; }, timeout);
}

void GuiTest::AnswerModal(int id) { Answers().answers.push_back({id, false, {}, nullptr, nullptr, nullptr}); }

void GuiTest::AnswerModalLater(int id, std::chrono::milliseconds delay) {
    Answers().answers.push_back({id, true, delay, nullptr, nullptr, nullptr});
}

void GuiTest::AnswerModalShown(int id, std::function<void(wxDialog*)> onShown) {
    Answers().answers.push_back({id, true, std::chrono::milliseconds(50), nullptr, std::move(onShown), nullptr});
}

void GuiTest::AnswerModalWith(std::function<int(wxDialog*)> act) {
    Answers().answers.push_back({wxID_NONE, false, {}, std::move(act), nullptr, nullptr});
}

void GuiTest::AnswerModalByUser(std::function<void(wxDialog*)> user, std::chrono::milliseconds limit) {
    Answers().answers.push_back({wxID_NONE, true, limit, nullptr, nullptr, std::move(user)});
}

bool GuiTest::CloseWindowTitled(const wxString& title) {
    // A window just shown may not be listed yet.
    bool asked = false;
    PumpUntil([&] { return (asked = AskToClose(title)); }, std::chrono::seconds(3));
    return asked;
}

bool GuiTest::AskToClose(const wxString& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    // One property of a window: its bytes, empty when it has none.
    auto property = [&](Window window, const char* name, Atom type) {
        std::string value;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual,
                               &format, &count, &after, &data) == Success &&
            data) {
            // Xlib hands 32-bit items as longs.
            value.assign(reinterpret_cast<const char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
            XFree(data);
        }
        return value;
    };
    // The windows the window manager manages, the newest last.
    const std::string clients = property(root, "_NET_CLIENT_LIST", XA_WINDOW);
    Window found = None;
    for (size_t at = 0; at + sizeof(Window) <= clients.size(); at += sizeof(Window)) {
        Window window = None;
        std::memcpy(&window, clients.data() + at, sizeof(Window));
        if (property(window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)) == title.utf8_string())
            found = window;
    }
    if (found != None) {
        // What the title bar's close button asks of the window manager, which then sends
        // the window its WM_DELETE_WINDOW.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = found;
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // a direct user action
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return found != None;
}

bool GuiTest::ShowsWindowOverItsOwn(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    bool shown = false;
    // Without a window manager each top-level window is a child of the root.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes{};
            Window over = None;
            // A tooltip (a window the pointer resting over a tool shows) does not count.
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                attributes.override_redirect || !XGetTransientForHint(display, children[i], &over) || over == None)
                continue;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data) {
                shown = format == 32 && items == 1 && *reinterpret_cast<const unsigned long*>(data) == unsigned(pid);
                XFree(data);
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return shown;
}

std::size_t GuiTest::DropModalAnswers() {
    const std::size_t unused = Answers().answers.size();
    Answers().answers.clear();
    return unused;
}

const std::vector<SeenDialog>& GuiTest::SeenDialogs() { return Answers().seen; }

std::string GuiTest::SaveScreenshot(const std::string& name) {
    // Let the windows finish drawing first.
    Pump(std::chrono::milliseconds(150));
    const char* env = std::getenv("KX_SCREENSHOT_DIR");
    std::filesystem::path folder = env && *env ? env : KX_GUI_SHOT_DIR;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string file = (folder / (name + ".png")).string();
    if (platform::RunCommand({"import", "-window", "root", file}) != 0)
        return {};
    return file;
}

void GuiTest::PressKey(int key, int modifiers) {
    wxUIActionSimulator().Char(key, modifiers);
    Pump(std::chrono::milliseconds(50));
}

void GuiTest::ClickOn(wxWindow* window) {
    wxUIActionSimulator mouse;
    const wxRect r = window->GetScreenRect();
    mouse.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    Pump(std::chrono::milliseconds(100));
    mouse.MouseClick();
    Pump(std::chrono::milliseconds(50));
}

bool GuiTest::StartWindowManager() {
    if (WindowManagerPid() > 0)
        return true;
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    WindowManagerPid() = pid;
    if (!PumpUntil(WindowManagerRunning, std::chrono::seconds(10))) {
        StopWindowManager();
        return false;
    }
    return true;
}

// Registers the hook before the first test runs.
void InstallModalAnswers() { Answers(); }

} // namespace kxtest
