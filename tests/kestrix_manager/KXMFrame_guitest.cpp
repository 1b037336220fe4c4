// The main window: start-up state, layout, pages, busy state, progress handlers,
// shortcuts, geometry and shut-down.
#include "tests/kestrix_manager/KXMFrameFixture.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMDownloadEvent.h"
#include "kestrix_manager/KXMPanel_Options.h"
#include "kestrix_manager/shell/BusyFlows.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>

namespace KXMFrame_guitest {

using namespace kxtest;
namespace fs = std::filesystem;

using std::chrono::milliseconds;

// Whether the window system has the window on screen (the toolkit's own flag can lag).
bool Mapped(wxWindow* window) {
    using Fn = int (*)(void*);
    static Fn mapped = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    return mapped && mapped(window->GetHandle()) != 0;
}

void Post(wxWindow* target, wxEventType type, const char* text, int value) {
    PostUiEvent(target, type, wxString::FromUTF8(text), value);
}

class MainWindow : public FrameTest {};

// How fast it starts is the start-up bench's to say: here only what it shows.
TEST_F(MainWindow, FirstStartWithoutDeviceOrSettings) {
    Start(false);

    // 500 x 460, or taller when a page needs more to show whole.
    EXPECT_EQ(frame->GetClientSize(), wxSize(500, std::max(460, frame->GetMinClientSize().y)));
    EXPECT_EQ(frame->GetMinClientSize().x, 500);
    EXPECT_EQ(frame->GetCurrentPageIndex(), 0);
    EXPECT_TRUE(frame->GetPages()[0]->IsShown());
    EXPECT_FALSE(frame->GetPages()[1]->IsShown());
    EXPECT_EQ(Title(), "Kestrix Manager 4.0.1 - Not connected");
    EXPECT_FALSE(Tools()->GetToolEnabled(6001));
    EXPECT_TRUE(Tools()->GetToolEnabled(6000));
    EXPECT_EQ(ConnectLabel(), "Connect");

    // The toolbar: the page tools, a separator, KX Info, Connect.
    std::vector<std::string> tools;
    for (size_t i = 0; i < Tools()->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = Tools()->GetToolByPos(static_cast<int>(i));
        tools.push_back(tool->IsSeparator() ? "|" : tool->GetLabel().utf8_string());
    }
    EXPECT_EQ(tools, (std::vector<std::string>{"Manage", "Updates", "Options", "|", "KX Info", "Connect"}));
    EXPECT_EQ(Tools()->GetToolShortHelp(6999), "Manage Kestrix    Ctrl+G");
    EXPECT_EQ(Tools()->GetToolShortHelp(7000), "Update Kestrix Firmware    Ctrl+U");
    EXPECT_EQ(Tools()->GetToolShortHelp(6001), "View Kestrix Info    Ctrl+N");
    EXPECT_EQ(Tools()->GetToolShortHelp(6000), "Connect to Kestrix    Ctrl+E");

    // The program update check, then the start-up search: no pause after "Unable to
    // find Kestrix.", no prompt.
    EXPECT_EQ(busyTexts, (std::vector<std::string>{"Contacting update server... (this may take a few seconds)",
                                                   "Looking for Kestrix..."}));
    EXPECT_EQ(progressTexts, (std::vector<std::string>{"Unable to find Kestrix."}));
    EXPECT_TRUE(SeenDialogs().empty());
    EXPECT_TRUE(fs::exists(Storage() / "log.txt"));
}

// Only the page shown at start is built before the window shows; the others are there
// before the window handles its first event, so every event finds all the pages.
TEST_F(MainWindow, BuildsThePagesNotShownAtStartBeforeItsFirstEvent) {
    simulation().unplug();
    frame = new KXMFrame;
    const auto builtPages = [this] {
        int count = 0;
        for (wxWindow* child : frame->GetChildren())
            count += dynamic_cast<KXMPanel*>(child) != nullptr;
        return count;
    };
    EXPECT_EQ(builtPages(), 1);
    int builtAtFirstEvent = -1;
    frame->Bind(EVT_MAIN_STARTUP_CHECKS, [&](wxCommandEvent& e) {
        if (builtAtFirstEvent < 0)
            builtAtFirstEvent = builtPages();
        e.Skip();
    });
    frame->Bind(EVT_MAIN_PROGRAM_UPDATE_RESULT, [this](wxCommandEvent& e) {
        updateChecked = true;
        e.Skip();
    });
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return builtAtFirstEvent >= 0; }));
    EXPECT_EQ(builtAtFirstEvent, 3);
    EXPECT_EQ(frame->GetPages().size(), 3u);
    ASSERT_TRUE(WaitForConnectEnd([&] { return updateChecked; }));
}

TEST_F(MainWindow, BusyStateDisablesTheWindowAndDropsLateProgress) {
    Start(false);
    KXMPanel* page = frame->GetCurrentPage();
    KXMProgressWindow* progress = frame->GetProgressWindow();

    // The start-up search showed and hid the progress window at once; it shows again.
    Post(frame, EVT_MAIN_BEGIN_BUSY, "Working...", 1);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy() && Mapped(progress); }));
    EXPECT_TRUE(frame->IsPrimaryPulseRunning());
    EXPECT_FALSE(page->IsEnabled());
    for (int id : {6999, 7000, 7001, 6000, 6001})
        EXPECT_FALSE(Tools()->GetToolEnabled(id)) << id;
    EXPECT_EQ(PrimaryText(), "Working...");

    // A second begin restarts the text and the gauge, with the same pulse.
    Post(frame, EVT_MAIN_BEGIN_BUSY, "Still working...", 1);
    Post(frame, EVT_MAIN_PROGRESS, "step one", -1);
    Pump();
    EXPECT_EQ(PrimaryText(), "step one");
    EXPECT_TRUE(frame->IsPrimaryPulseRunning());
    Post(frame, EVT_MAIN_PROGRESS, "step two", 40);
    Pump();
    EXPECT_FALSE(frame->IsPrimaryPulseRunning());
    EXPECT_EQ(progress->PrimaryGauge()->GetValue(), 40);

    Post(frame, EVT_MAIN_PROGRESS_TITLE, "Downloading: ", -1);
    Pump();
    EXPECT_EQ(PrimaryText(), "step two");  // the prefix waits for the next text
    Post(frame, EVT_MAIN_PROGRESS, "file.bin", -1);
    Pump();
    EXPECT_EQ(PrimaryText(), "Downloading: file.bin");

    Post(frame, EVT_MAIN_SECONDARY_PROGRESS, "second line", 30);
    Pump();
    EXPECT_TRUE(progress->IsSecondaryShown());
    EXPECT_EQ(progress->SecondaryGauge()->GetValue(), 30);
    Post(frame, EVT_MAIN_SECONDARY_PROGRESS, "", 50);
    Pump();
    EXPECT_FALSE(progress->IsSecondaryShown());

    Post(frame, EVT_MAIN_SECONDARY_PULSE_MODE, "", 1);
    Pump();
    EXPECT_TRUE(frame->IsSecondaryPulseRunning());
    Post(frame, EVT_MAIN_SECONDARY_PULSE_MODE, "", 0);
    Pump();
    EXPECT_FALSE(frame->IsSecondaryPulseRunning());

    Post(frame, EVT_MAIN_SHOW_CANCEL, "", 1);
    Pump();
    EXPECT_TRUE(progress->IsCancelShown());

    // Page switches and a close that can be refused are ignored while busy.
    Post(frame, EVT_MAIN_SELECT_PAGE, "", 1);
    Command(7001);
    EXPECT_FALSE(frame->Close(false));
    Pump();
    EXPECT_EQ(frame->GetCurrentPageIndex(), 0);
    EXPECT_TRUE(frame->IsShown());

    // A Cancel of the plain path (no hold) has no flow to stop, and marks nothing.
    Post(frame, EVT_MAIN_CANCEL, "", -1);
    Pump();
    EXPECT_TRUE(frame->IsBusy());

    Post(frame, EVT_MAIN_END_BUSY, "", -1);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !Mapped(progress); }));
    EXPECT_TRUE(page->IsEnabled());
    for (int id : {6999, 7000, 7001, 6000})
        EXPECT_TRUE(Tools()->GetToolEnabled(id)) << id;
    EXPECT_FALSE(Tools()->GetToolEnabled(6001));  // no device

    // Late events of a finished task change nothing.
    Post(frame, EVT_MAIN_PROGRESS, "late", 70);
    Pump();
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(progress->PrimaryGauge()->GetValue(), 40);
    EXPECT_EQ(PrimaryText(), "Downloading: file.bin");

    // The next task has no Cancel until it asks for one: the last one's would do nothing.
    Post(frame, EVT_MAIN_BEGIN_BUSY, "Another task...", 1);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy() && Mapped(progress); }));
    EXPECT_FALSE(progress->IsCancelShown());
    Post(frame, EVT_MAIN_END_BUSY, "", -1);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }));
}

// Flows that hold the window busy at once each release only their own hold: the window
// stays busy, its page disabled and its progress shown, until the last has ended, in
// whatever order they end, and shows the text of the flow that began last among those
// left. Two flows with holds of their own and one on the plain path (busy events
// posted without a hold); one of them begins twice (a new text) and ends once.
TEST_F(MainWindow, OverlappingFlowsKeepTheWindowBusyUntilTheLastHasEnded) {
    Start(false);
    KXMProgressWindow* progress = frame->GetProgressWindow();
    enum Flow { A, B, Plain };
    struct Order {
        std::vector<Flow> ends;
        std::vector<std::string> textsLeft;  // after each end but the last
    };
    const std::vector<Order> orders = {
        {{A, B, Plain}, {"second", "plain"}},
        {{Plain, A, B}, {"first again", "second"}},
        {{B, Plain, A}, {"first again", "first again"}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order.ends));
        kxm::BusyHold holds[2];
        const auto begin = [&](Flow f, const char* text) {
            if (f == Plain)
                Post(frame, EVT_MAIN_BEGIN_BUSY, text, 0);
            else
                PostBeginBusy(frame, holds[f], text, 0);
        };
        begin(A, "first");
        begin(Plain, "plain");
        begin(B, "second");
        begin(A, "first again");
        ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy() && Mapped(progress); }));
        for (size_t i = 0; i < order.ends.size(); ++i) {
            if (order.ends[i] == Plain)
                Post(frame, EVT_MAIN_END_BUSY, "", -1);
            else
                PostEndBusy(frame, holds[order.ends[i]]);
            ASSERT_TRUE(WaitForQuietLoop());
            const bool last = i + 1 == order.ends.size();
            EXPECT_EQ(frame->IsBusy(), !last) << "end " << i;
            EXPECT_EQ(frame->GetCurrentPage()->IsEnabled(), last) << "end " << i;
            EXPECT_EQ(progress->IsShown(), !last) << "end " << i;
            if (!last) {
                EXPECT_EQ(PrimaryText(), order.textsLeft[i]) << "end " << i;
            }
        }
        ASSERT_TRUE(PumpUntil([&] { return !Mapped(progress); }));
    }
}

// Work left for the window's end of busy (an update chosen while a listing runs) runs at
// once when no flow holds the window, and otherwise once the last flow has ended: not
// while any flow still holds it, and once only.
TEST_F(MainWindow, WorkWaitingForTheWindowRunsOnceTheLastFlowHasEnded) {
    Start(false);
    int ran = 0;
    frame->WhenNotBusy([&] { ++ran; });
    EXPECT_EQ(ran, 1) << "work given to a window no flow holds did not run at once";
    kxm::BusyHold holds[2];
    PostBeginBusy(frame, holds[0], "first", 0);
    PostBeginBusy(frame, holds[1], "second", 0);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy(); }));
    frame->WhenNotBusy([&] { ++ran; });
    EXPECT_EQ(ran, 1) << "the work ran while two flows held the window";
    PostEndBusy(frame, holds[0]);
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(ran, 1) << "the work ran while a flow still held the window";
    PostEndBusy(frame, holds[1]);
    EXPECT_TRUE(PumpUntil([&] { return ran == 2; })) << "the work did not run after the last flow ended";
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(ran, 2) << "the work ran more than once";
}

// The busy and progress handlers change their controls and leave the drawing to the
// toolkit's own turn of the loop: none of them draws the window before it returns, so
// a turn that brings many of them draws once; the loop then draws what changed.
TEST_F(MainWindow, BusyAndProgressHandlersLeaveTheDrawingToTheLoop) {
    Start(false);
    KXMPanel* page = frame->GetCurrentPage();
    int paints = 0;
    page->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++paints;
        e.Skip();
    });
    ASSERT_TRUE(WaitForQuietLoop());
    kxm::BusyHold hold;
    const std::vector<std::pair<const char*, std::function<void()>>> handlers = {
        {"begin", [&] { SendBeginBusy(frame, hold, "Working...", 0); }},
        {"progress value", [&] { SendUiEvent(frame, EVT_MAIN_PROGRESS_VALUE, wxEmptyString, 50); }},
        {"end", [&] { SendEndBusy(frame, hold); }},
    };
    for (int round = 0; round < 20; ++round)
        for (const auto& [name, handle] : handlers) {
            page->Refresh();  // something for a drawing to draw
            paints = 0;
            handle();
            EXPECT_EQ(paints, 0) << name << " drew the window before it returned";
        }
    ASSERT_TRUE(PumpUntil([&] { return paints > 0; }));
    EXPECT_FALSE(frame->IsBusy());
}

TEST_F(MainWindow, PagesSwitchByToolAndEventWithinBounds) {
    Start(false);
    int activations = 0;
    frame->GetPages()[0]->Bind(wxEVT_ACTIVATE, [&](wxActivateEvent& e) {
        ++activations;
        e.Skip();
    });
    Command(6999);  // the page shown already
    Pump();
    EXPECT_EQ(activations, 0);

    Post(frame, EVT_MAIN_SELECT_PAGE, "", 2);
    Pump();
    EXPECT_EQ(frame->GetCurrentPageIndex(), 2);
    EXPECT_TRUE(Tools()->GetToolState(7001));
    EXPECT_FALSE(Tools()->GetToolState(6999));
    EXPECT_EQ(activations, 1);  // page 0 was told it went

    for (int bad : {3, 99, -1, -2147483647})
        Post(frame, EVT_MAIN_SELECT_PAGE, "", bad);
    Pump();
    EXPECT_EQ(frame->GetCurrentPageIndex(), 2);

    Command(7000);
    EXPECT_EQ(frame->GetCurrentPageIndex(), 1);
}

TEST_F(MainWindow, CommandsGoToThePageShownAndFilesToTheManagePage) {
    Start(false);
    std::vector<std::pair<int, int>> commands;  // page, id
    std::vector<wxString> files;
    for (int i = 0; i < 2; ++i)
        frame->GetPages()[i]->Bind(wxEVT_MENU, [&commands, i](wxCommandEvent& e) { commands.emplace_back(i, e.GetId()); });
    frame->GetPages()[0]->Bind(EVT_MAIN_OPEN_FILE, [&](wxCommandEvent& e) {
        files.push_back(e.GetString());
        // Only the routing is looked at here; the page's send request is not run.
    });

    frame->SelectPage(1);
    // Real keys: the pointer over the window gives it the keyboard.
    wxUIActionSimulator keys;
    const wxRect r = frame->GetScreenRect();
    keys.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    Pump(milliseconds(200));
    keys.Char('s', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return !commands.empty(); }, std::chrono::seconds(3)));
    keys.Char(WXK_F11, wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(PumpUntil([&] { return commands.size() >= 2; }, std::chrono::seconds(3)));
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{1, 6104}, {1, 6202}}));
    keys.Char('o', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPageIndex() == 2; }, std::chrono::seconds(3)));

    // A command the page shown does not take stops there: it does not come back up to
    // the window (which would hand it to the page again without end).
    Command(6110);
    EXPECT_EQ(commands.size(), 2u);

    Post(frame, EVT_MAIN_OPEN_FILE, "/tmp/a map.ptm", -1);
    Pump();
    EXPECT_EQ(files, (std::vector<wxString>{"/tmp/a map.ptm"}));
    EXPECT_EQ(frame->GetCurrentPageIndex(), 2);
}

TEST_F(MainWindow, StatusTextSurvivesThePointerOverTheToolbar) {
    Start(false);
    Post(frame, EVT_MAIN_STATUS_TEXT, "Copied 3 files.", -1);
    Pump();
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Copied 3 files.");
    wxCommandEvent enter(wxEVT_TOOL_ENTER, 6006);
    enter.SetInt(6001);
    enter.SetEventObject(Tools());
    frame->SetStatusText("");  // what the toolkit writes first
    Tools()->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Copied 3 files.");
    EXPECT_EQ(frame->GetRememberedStatusText(), "Copied 3 files.");
}

TEST_F(MainWindow, GeometryIsRestoredOnlyOnScreenAndSavedAtClose) {
    fs::create_directories(Storage());
    std::ofstream(Storage() / "KXMSettings.cfg") << "[KXM]\nWidth=640\nHeight=480\nX=5000\nY=5000\n";
    Start(false);
    EXPECT_EQ(frame->GetClientSize(), wxSize(640, std::max(480, frame->GetMinClientSize().y)));
    EXPECT_NE(frame->GetPosition(), wxPoint(5000, 5000));

    frame->Move(100, 80);
    frame->SetClientSize(700, 560);
    Pump(milliseconds(200));
    frame->Close(true);
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    frame = nullptr;

    const std::string settings = TempDir::read(Storage() / "KXMSettings.cfg");
    EXPECT_NE(settings.find("Width=700"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Height=560"), std::string::npos) << settings;
    EXPECT_NE(settings.find("X=100"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Y=80"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("[Globals]"), std::string::npos) << settings;
    const std::string log = TempDir::read(Storage() / "log.txt");
    EXPECT_EQ(log.substr(log.size() - 27), ": *** session finished ***\n");
}

// The threads of this process named as the desktop tools' jobs are.
int DesktopJobThreads() {
    int count = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec))
        count += TempDir::read(task.path() / "comm") == "kx-desktop\n";
    return count;
}

// "Show Update Log" on a desktop whose file manager does not answer (the tool hangs):
// the window closes all the same, and no thread of its tools stays behind to read the
// environment or tell of the tool later. The tool runs on by itself.
TEST_F(MainWindow, ClosingEndsTheWaitForADesktopToolAndLeavesNoThreadOfIt) {
    // A stand-in for gdbus, first on PATH, that waits until its folder goes; PATH put
    // back and the folder removed however the test ends.
    struct HangingTool {
        TempDir dir;
        std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        HangingTool() {
            const auto gdbus = dir.write("bin/gdbus", "#!/bin/sh\n: > '" + dir.str() + "/started'\nwhile [ -d '" +
                                                          dir.str() + "' ]; do sleep 0.05; done\nexit 1\n");
            chmod(gdbus.c_str(), 0755);
            setenv("PATH", (dir.str() + "/bin:" + oldPath).c_str(), 1);
        }
        ~HangingTool() { setenv("PATH", oldPath.c_str(), 1); }
    } tools;
    Start(false);
    Command(7001);  // the Options page
    wxWindow* button = wxWindow::FindWindowById(KXMPanel_Options::ID_SHOW_UPDATE_LOG, frame->GetCurrentPage());
    ASSERT_TRUE(button);
    ASSERT_TRUE(PumpUntil([&] { return button->IsShownOnScreen(); }));
    ClickOn(button);
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(tools.dir / "started"); }));
    EXPECT_EQ(DesktopJobThreads(), 1);

    EXPECT_TRUE(DestroyAndWait(frame));
    frame = nullptr;
    EXPECT_EQ(DesktopJobThreads(), 0) << "a thread waits on for the desktop tool";
    EXPECT_TRUE(WaitForQuietLoop());
    EXPECT_TRUE(SeenDialogs().empty()) << "a closed program told of its tool";
}

TEST_F(MainWindow, AbsurdStoredSizesGiveTheDefault) {
    fs::create_directories(Storage());
    std::ofstream(Storage() / "KXMSettings.cfg") << "[KXM]\nWidth=-40\nHeight=0\nX=abc\nY=\n";
    Start(false);
    EXPECT_EQ(frame->GetClientSize(), wxSize(500, std::max(460, frame->GetMinClientSize().y)));
}

TEST_F(MainWindow, DownloadSizesReadAsTheToolkitWritesThem) {
    EXPECT_EQ(HumanReadableSize(1000), "1000 B");
    EXPECT_EQ(HumanReadableSize(4000), "3.9 KB");
    EXPECT_EQ(HumanReadableSize(0), "Not available");
    EXPECT_EQ(HumanReadableSize(6LL << 30), "6.0 GB");
    KXMDownloadEvent e(EVT_KXM_DOWNLOAD_PROGRESS, 6000);
    EXPECT_EQ(e.GetHumanReadableSpeed(), "Not available");
    e.SetSpeed(2048);
    EXPECT_EQ(e.GetHumanReadableSpeed(), "2.0 KB/s");
}

}  // namespace KXMFrame_guitest
