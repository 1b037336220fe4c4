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

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kxtest {
namespace {

struct Answer {
    int id;
    bool show;
    std::chrono::milliseconds delay;
    std::function<int(wxDialog*)> act;  // answers in place of id when set
    std::function<void(wxDialog*)> onShown;  // handed the shown dialog before it ends
};

// Ends a shown modal dialog when its time has come.
class EndModalTimer : public wxTimer {
public:
    EndModalTimer(wxDialog* dialog, int id, std::function<void(wxDialog*)> onShown)
        : dialog_(dialog), id_(id), onShown_(std::move(onShown)) {}
    void Notify() override {
        if (!dialog_->IsModal()) {
            Start(20, wxTIMER_ONE_SHOT);  // not running its loop yet
            return;
        }
        if (onShown_)
            onShown_(dialog_);
        dialog_->EndModal(id_);
    }
    wxDialog* dialog() const { return dialog_; }
    bool looks() const { return static_cast<bool>(onShown_); }

private:
    wxDialog* dialog_;
    int id_;
    std::function<void(wxDialog*)> onShown_;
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

void GuiTest::Pump(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    PumpUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}

bool GuiTest::WaitForQuietLoop(std::chrono::milliseconds timeout) {
    // Two calls posted 10 ms apart both answered: the loop has caught up.
    MainLoopProbe settled(std::chrono::milliseconds(10));
    return PumpUntil([&] { return settled.Answered() >= 2; }, timeout);
}

void GuiTest::AnswerModal(int id) { Answers().answers.push_back({id, false, {}, nullptr, nullptr}); }

void GuiTest::AnswerModalLater(int id, std::chrono::milliseconds delay) {
    Answers().answers.push_back({id, true, delay, nullptr, nullptr});
}

void GuiTest::AnswerModalShown(int id, std::function<void(wxDialog*)> onShown) {
    Answers().answers.push_back({id, true, std::chrono::milliseconds(50), nullptr, std::move(onShown)});
}

void GuiTest::AnswerModalWith(std::function<int(wxDialog*)> act) {
    Answers().answers.push_back({wxID_NONE, false, {}, std::move(act), nullptr});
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
