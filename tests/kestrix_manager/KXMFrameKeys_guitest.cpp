// The main window's shortcuts as a user meets them on a desktop: real keys and clicks,
// a window manager that gives the keyboard to the active window, and the simulator
// process as the device.
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/manage/SendRequest.h"
#include "sim/servers/StaticUpdateServer.h"
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/support/MapPacks.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

// The X window of a top-level window, as the window manager knows it; 0 when it has none.
unsigned long XWindowOf(wxWindow* top) {
    using GetWindow = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    static const auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* window = getWindow && top->GetHandle() ? getWindow(top->GetHandle()) : nullptr;
    return window && getXid ? getXid(window) : 0;
}

// What xprop says of a property (of the root window when id is 0).
std::string XProperty(unsigned long id, const char* property) {
    char command[128];
    if (id == 0)
        std::snprintf(command, sizeof command, "xprop -root %s 2>/dev/null", property);
    else
        std::snprintf(command, sizeof command, "xprop -id %lu %s 2>/dev/null", id, property);
    std::string out;
    if (FILE* p = ::popen(command, "r")) {
        char buf[4096];
        while (const size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Whether the window manager manages this top-level window (lists it among its clients):
// once it does, it has given the window the keyboard or not.
bool ManagedByWindowManager(wxWindow* top) {
    const unsigned long xid = XWindowOf(top);
    if (xid == 0)
        return false;
    // "_NET_CLIENT_LIST(WINDOW): window id # 0x1a00007, 0x1c00003"
    const std::string out = XProperty(0, "_NET_CLIENT_LIST");
    static const std::regex id("0x[0-9a-fA-F]+");
    for (std::sregex_iterator it(out.begin(), out.end(), id), end; it != end; ++it)
        if (std::stoul(it->str(), nullptr, 16) == xid)
            return true;
    return false;
}

class FrameKeysTest : public KxsimWindowTest {
protected:
    void StartConnected() { StartConnectedOnDesktop(); }
    static void Key(int key, int modifiers = wxMOD_CONTROL) { PressKey(key, modifiers); }
    bool ShowsPage(int index) {
        return PumpUntil([&] { return frame->GetCurrentPageIndex() == index; }, seconds(5));
    }
    bool Connected() const { return frame->GetConnection()->isConnected(); }

    // What the handlers bound to the window count. Members, not locals of a test: the
    // window outlives a test body that an assertion ended, and its events still come
    // until the fixture destroys it.
    int busyStarts = 0;
    int arrivals = 0;
    int menus = 0;
    std::vector<std::pair<int, int>> commands;  // page, id
};

// The Updates page's action button holds the keyboard when the device is ejected, and
// the eject disables it: every shortcut still works afterwards, Ctrl+E connecting again
// first.
TEST_F(FrameKeysTest, EveryShortcutWorksAfterTheFocusedButtonIsDisabled) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    Key('u');
    ASSERT_TRUE(ShowsPage(1));
    auto* updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
    ASSERT_TRUE(updates);
    // Against a quick server the check may begin and end within one turn of the loop:
    // its start is counted rather than looked for.
    frame->Bind(EVT_MAIN_BEGIN_BUSY, [this](wxCommandEvent& e) {
        ++busyStarts;
        e.Skip();
    });
    ClickOn(updates->GetActionButton());
    ASSERT_TRUE(PumpUntil([&] { return busyStarts > 0; }, seconds(5)));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !updates->IsCheckRunning(); }, seconds(20)));
    // The keyboard goes back to the button once the toolkit has handled the focus events
    // of the busy state's end.
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == updates->GetActionButton(); }, seconds(10)));

    frame->Bind(EVT_USB_DEVICE_ARRIVED, [this](wxCommandEvent& e) {
        ++arrivals;
        e.Skip();
    });
    Key('e');
    ASSERT_TRUE(PumpUntil([&] { return !Connected() && !frame->IsBusy(); }, seconds(10)));
    EXPECT_FALSE(updates->GetActionButton()->IsEnabled());
    Key('g');
    EXPECT_TRUE(ShowsPage(0));
    Key('o');
    EXPECT_TRUE(ShowsPage(2));
    Key('u');
    EXPECT_TRUE(ShowsPage(1));
    // The ejected device is back on the bus before the connect looks for it.
    ASSERT_TRUE(PumpUntil([&] { return arrivals > 0; }, seconds(10)));
    Key('e');
    ASSERT_TRUE(PumpUntil([&] { return Connected(); }, seconds(10)));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    AnswerModal(wxID_OK);
    Key('n');
    ASSERT_TRUE(PumpUntil([&] { return !SeenDialogs().empty(); }, seconds(5)));
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Info");

    // The page commands reach the page shown (only the routing is looked at here).
    for (int i = 0; i < 3; ++i)
        frame->GetPages()[static_cast<size_t>(i)]->Bind(
            wxEVT_MENU, [this, i](wxCommandEvent& e) { commands.emplace_back(i, e.GetId()); });
    Key('f');
    Key(WXK_F11, wxMOD_CONTROL | wxMOD_SHIFT);
    Key('g');
    ASSERT_TRUE(ShowsPage(0));
    for (int letter : {'b', 's', 'i', 'l', 'r', 'p', 't', 'z'})
        Key(letter);
    ASSERT_TRUE(PumpUntil([&] { return commands.size() >= 10; }, seconds(5))) << commands.size();
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{1, 6199},
                                                          {1, 6202},
                                                          {0, 6116},
                                                          {0, 6104},
                                                          {0, 6106},
                                                          {0, 6107},
                                                          {0, 6109},
                                                          {0, 6111},
                                                          {0, 6117},
                                                          {0, 6110}}));
}

// While the window is busy (a firmware check its server holds) no shortcut runs
// anything on any page: not an eject, the device information, a page switch, nor a
// page's command; each key did reach the window. Afterwards they work again.
TEST_F(FrameKeysTest, ShortcutsDoNothingWhileTheWindowIsBusy) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    PagePromptScript prompts;
    SlowFirmwareCheck(60000);
    auto* updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
    ASSERT_TRUE(updates);
    frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        ++menus;
        e.Skip();
    });
    for (int i = 0; i < 3; ++i)
        frame->GetPages()[static_cast<size_t>(i)]->Bind(
            wxEVT_MENU, [this, i](wxCommandEvent& e) { commands.emplace_back(i, e.GetId()); });

    struct Case {
        int page;
        int pageKey;
        std::vector<std::pair<int, int>> keys;  // key, modifiers
    };
    const std::vector<std::pair<int, int>> windowKeys = {
        {'e', wxMOD_CONTROL}, {'n', wxMOD_CONTROL}, {'g', wxMOD_CONTROL}, {'u', wxMOD_CONTROL}, {'o', wxMOD_CONTROL}};
    const Case cases[] = {
        {0, 'g', {{'b', wxMOD_CONTROL}, {'s', wxMOD_CONTROL}, {'i', wxMOD_CONTROL}, {'l', wxMOD_CONTROL},
                  {'r', wxMOD_CONTROL}, {'p', wxMOD_CONTROL}, {'t', wxMOD_CONTROL}, {'z', wxMOD_CONTROL}}},
        {1, 'u', {{'f', wxMOD_CONTROL}, {WXK_F11, wxMOD_CONTROL | wxMOD_SHIFT}}},
        {2, 'o', {}},
    };
    for (const Case& c : cases) {
        Key(c.pageKey);
        ASSERT_TRUE(ShowsPage(c.page));
        PostUiEvent(updates, EVT_UPDATES_CHECK_FIRMWARE, wxEmptyString, -1);
        ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy() && updates->IsCheckRunning(); }, seconds(10)));
        // The progress window shows, and the window manager has taken it in (and given it
        // the keyboard, had it asked for it): the main window keeps the keyboard.
        KXMProgressWindow* window = frame->GetProgressWindow();
        ASSERT_TRUE(PumpUntil([&] { return window->IsShownOnScreen() && ManagedByWindowManager(window); }, seconds(10)));
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_TRUE(frame->IsActive()) << "page " << c.page << ": the progress window took the keyboard";
        EXPECT_FALSE(window->IsActive()) << "page " << c.page;
        commands.clear();
        menus = 0;
        auto keys = windowKeys;
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        for (const auto& [key, modifiers] : keys)
            Key(key, modifiers);
        EXPECT_TRUE(PumpUntil([&] { return menus == static_cast<int>(keys.size()); }, seconds(5)))
            << "page " << c.page << ": " << menus << " of " << keys.size() << " keys arrived";
        EXPECT_TRUE(commands.empty()) << "page " << c.page << ": " << commands.size() << " commands reached a page";
        EXPECT_EQ(frame->GetCurrentPageIndex(), c.page);
        EXPECT_TRUE(SeenDialogs().empty());
        EXPECT_TRUE(prompts->asked.empty());
        EXPECT_TRUE(frame->IsBusy());
        ClickOn(frame->GetProgressWindow()->CancelButton());
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !updates->IsCheckRunning(); }, seconds(20)));
        EXPECT_TRUE(Connected()) << "page " << c.page;
    }
    AnswerModal(wxID_OK);
    Key('n');
    ASSERT_TRUE(PumpUntil([&] { return !SeenDialogs().empty(); }, seconds(5)));
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Info");
}

// The progress window shows without taking the keyboard: a window manager gives a new
// window the keyboard unless it asks not to, and from the start (no key pressed yet, as
// when the program starts on its own) the connect's check shows it over the main window.
// The main window stays active, and its shortcuts reach it while the work runs.
TEST_F(FrameKeysTest, TheMainWindowKeepsTheKeyboardWhileTheProgressWindowShows) {
    ASSERT_TRUE(StartWindowManager());
    simulator = std::make_unique<KxsimProcess>(std::vector<std::string>{"--profile", "v3"}, socket);
    ASSERT_TRUE(simulator->Running());
    SlowFirmwareCheck(60000);
    frame = new KXMFrame;
    frame->Show();
    auto* updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
    ASSERT_TRUE(updates);
    KXMProgressWindow* window = frame->GetProgressWindow();
    ASSERT_TRUE(PumpUntil([&] {
        return updates->IsCheckRunning() && frame->IsBusy() && window->IsShownOnScreen() &&
               ManagedByWindowManager(window);
    }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_TRUE(frame->IsActive()) << "the progress window took the keyboard";
    EXPECT_FALSE(window->IsActive());
    // What the window manager was told as the window mapped: a user time of 0 keeps the
    // keyboard where it is (a window manager that has seen no key yet, as here, may hand
    // it over or not; one that has may do so on a busy machine).
    EXPECT_NE(XProperty(XWindowOf(window), "_NET_WM_USER_TIME").find("= 0\n"), std::string::npos)
        << XProperty(XWindowOf(window), "_NET_WM_USER_TIME");
    frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        ++menus;
        e.Skip();
    });
    Key('n');
    EXPECT_TRUE(PumpUntil([&] { return menus == 1; }, seconds(5))) << "the shortcut did not reach the main window";
    EXPECT_TRUE(updates->IsCheckRunning());
    PressKey(WXK_ESCAPE, 0);
    EXPECT_TRUE(PumpUntil([&] { return !updates->IsCheckRunning() && !frame->IsBusy(); }, seconds(20)));
}

// The window's own commands pressed twice at once, as keys on a desktop: Connect (the
// device on the bus, not connected) and the Updates page's firmware check. The first
// makes the window busy in the handler that accepts it (a call queued as its key
// arrives runs once that handler has returned, before anything its worker posts, and
// finds the window busy), so the second finds it busy and starts nothing: one connect
// and no eject, one check.
TEST_F(FrameKeysTest, ACommandPressedTwiceAtOnceRunsOnce) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    PagePromptScript prompts;
    int arrivals = 0;
    frame->Bind(EVT_USB_DEVICE_ARRIVED, [&](wxCommandEvent& e) {
        ++arrivals;
        e.Skip();
    });
    std::vector<int> acceptedWhileFree;  // the commands that reached the window while it was not busy
    std::vector<int> freeOnceHandled;    // of those, the ones that left it free
    std::vector<int> arrived;            // every command that reached the window
    const auto arrivedTwice = [&](int id) { return std::count(arrived.begin(), arrived.end(), id) == 2; };
    frame->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
        arrived.push_back(e.GetId());
        if (!frame->IsBusy()) {
            const int id = e.GetId();
            acceptedWhileFree.push_back(id);
            frame->CallAfter([&, id] {
                if (!frame->IsBusy())
                    freeOnceHandled.push_back(id);
            });
        }
        e.Skip();
    });
    int checks = 0;
    frame->GetPages()[1]->Bind(EVT_UPDATES_CHECK_FINISHED, [&](wxCommandEvent& e) {
        ++checks;
        e.Skip();
    });

    // Ejected, and back on the bus.
    Key('e');
    ASSERT_TRUE(PumpUntil([&] { return !Connected() && !frame->IsBusy() && arrivals > 0; }, seconds(10)));
    acceptedWhileFree.clear();
    freeOnceHandled.clear();
    arrived.clear();
    Key('e');
    Key('e');
    // Both keys handled: an eject the second began would hold the window until it ends.
    ASSERT_TRUE(PumpUntil([&] { return arrivedTwice(6000); }));
    ASSERT_TRUE(PumpUntil([&] { return Connected() && !frame->IsConnectRunning(); }, seconds(20)));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_TRUE(Connected()) << "the second Connect ejected the device";
    EXPECT_EQ(acceptedWhileFree, std::vector<int>{6000});
    EXPECT_TRUE(freeOnceHandled.empty()) << "Connect began busy only from its worker";
    EXPECT_TRUE(prompts->asked.empty());

    Key('u');
    ASSERT_TRUE(ShowsPage(1));
    const int checksConnected = checks;
    acceptedWhileFree.clear();
    freeOnceHandled.clear();
    // The check outlasts both keys: the second reaches the window while it runs (the
    // progress window leaves the keyboard to the main window).
    SlowFirmwareCheck(1500);
    arrived.clear();
    Key('f');
    Key('f');
    // Both keys handled: a check the second began would hold the window until it ends.
    ASSERT_TRUE(PumpUntil([&] { return arrivedTwice(6199); }));
    ASSERT_TRUE(PumpUntil([&] { return checks > checksConnected && !frame->IsBusy(); }, seconds(20)));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(checks, checksConnected + 1);
    EXPECT_EQ(acceptedWhileFree, std::vector<int>{6199});
    EXPECT_TRUE(freeOnceHandled.empty()) << "the check began busy only from its worker";
}

// Escape on a desktop while work runs, with the keyboard in the main window (where the
// progress window leaves it) or in the progress window (a click put it there).
class EscapeKeyTest : public ManagePageTest {
protected:
    // The page's questions answered by `script`.
    void StartAll(PagePromptScript& script) {
        ASSERT_TRUE(StartWindowManager());
        prompts = script.operator->();
        fs::create_directories(deviceFolder / "datalog");
        for (int i = 0; i < 8; ++i)
            std::ofstream(deviceFolder / "datalog" / ("log" + std::to_string(i) + ".log")) << std::string(32 << 10, 'l');
        fs::create_directories(temp.path() / "partitions");
        // Each file request of the device takes a while: a save outlasts the key.
        StartSimulator({"--profile", "v3", "--partitions", (temp.path() / "partitions").string(), "--set",
                        "firmware=v1.2.0.0", "--set", "vehicle-id=ABC", "--set", "ecu-state=1", "--set",
                        "file-delay-ms=150", "--set", "list-delay-ms=300"});
        WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nConfirmImportingMapsToKX=0\nAutoConnect=0\n");
        prompts->pendingOps.push_back({true, true, false});  // the connect's offer: begun later, from the page
        ASSERT_NO_FATAL_FAILURE(Start());
        // The check finds the newer firmware, offered from the Updates page.
        ASSERT_TRUE(PumpUntil([&] { return frame->GetRememberedStatusText().StartsWith("KX firmware "); }));
        ASSERT_TRUE(WaitForBackupEnd(frame));
        updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
        ASSERT_TRUE(updates);
        ASSERT_TRUE(Settle());
        CountEvents(frame, EVT_MAIN_CANCEL, cancels);
        CountEvents(updates, EVT_UPDATES_UPDATE_FINISHED, updatesFinished);
        frame->Bind(EVT_MAIN_PROGRESS_TITLE, [this](wxCommandEvent& e) {
            progressTitle = e.GetString();
            e.Skip();
        });
        // The firmware's download is slow enough to be cancelled.
        sim::servers::PathFaults slow;
        slow.bytesPerSecond = 8 * 1024;
        channel->server->setFaults("support/kestrix/KX-XAA-007/1.5.0.0-12000/kx-app.img", slow);
    }
    bool Idle() {
        return !frame->IsBusy() && !page->IsCopyToPcRunning() && !page->IsDeleteRunning() && !page->IsListingRunning() &&
               !page->IsSendRequestActive() && !page->IsSendCheckRunning() && !updates->IsCheckRunning() &&
               !frame->IsConnectRunning();
    }
    bool Settle() { return PumpUntil([&] { return Idle(); }, seconds(60)) && WaitForQuietLoop(); }

    // The progress window shows the flow's text with its Cancel, which can be pressed.
    bool ShowsCancelOf(const std::function<bool(const wxString&)>& text) {
        KXMProgressWindow* window = frame->GetProgressWindow();
        std::vector<std::string> seen;
        const bool shown = PumpUntil(
            [&] {
                const wxString label = window->PrimaryLabel()->GetLabel();
                if (frame->IsBusy() && (seen.empty() || seen.back() != label.utf8_string()))
                    seen.push_back(label.utf8_string());
                return frame->IsBusy() && window->IsShownOnScreen() && window->IsCancelShown() &&
                       window->CancelButton()->IsEnabled() && text(label);
            },
            seconds(30));
        EXPECT_TRUE(shown) << "the progress window showed " << ::testing::PrintToString(seen);
        return shown;
    }
    // Escape pressed where the keyboard is: in the main window, or in the progress window
    // after a click on it (not on its Cancel).
    void Escape(bool inProgressWindow) {
        KXMProgressWindow* window = frame->GetProgressWindow();
        ASSERT_TRUE(frame->IsBusy()) << "the flow ended before Escape";
        wxTopLevelWindow* top = inProgressWindow ? static_cast<wxTopLevelWindow*>(window) : frame;
        if (!top->IsActive())
            ClickOn(inProgressWindow ? static_cast<wxWindow*>(window->PrimaryGauge()) : frame->GetStatusBar());
        ASSERT_TRUE(PumpUntil([&] { return top->IsActive(); }, seconds(10)))
            << (inProgressWindow ? "the progress window" : "the main window") << " did not take the keyboard";
        PressKey(WXK_ESCAPE, 0);
    }

    // The main window holds the keyboard, as a click on it gives it back.
    void ActivateMain() {
        if (!frame->IsActive())
            ClickOn(frame->GetStatusBar());
        ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }, seconds(10)));
    }

    ScriptedPagePrompts* prompts = nullptr;
    KXMPanel_Updates* updates = nullptr;
    int cancels = 0;
    int updatesFinished = 0;
    wxString progressTitle;  // the last step named above the progress text
};

// Escape is Cancel of the flow shown, exactly as its button, in either window: a save's
// copy, a send's preparation and a firmware update's download each end as cancelled. A
// flow that offers no Cancel (a delete and its listing) goes on to its end.
TEST_F(EscapeKeyTest, EscapeCancelsTheFlowShownWhereItOffersCancel) {
    PagePromptScript script;
    ASSERT_NO_FATAL_FAILURE(StartAll(script));
    const fs::path chosen = temp.path() / "chosen";
    fs::create_directories(chosen);
    const fs::path pack = temp.write("pc/big.ptp", PackOfMaps(10000, SmallMap("ABC")));
    const struct {
        const char* flow;
        std::function<void()> start;
        std::function<bool(const wxString&)> shown;  // the progress window shows the flow
        std::function<void()> cancelled;             // what a cancelled run leaves
    } cases[] = {
        {"save",
         [&] {
             frame->SelectPage(0);
             Select({"log0.log", "log1.log", "log2.log", "log3.log", "log4.log", "log5.log", "log6.log", "log7.log"});
             PressKey('s', wxMOD_CONTROL);
         },
         [&](const wxString&) { return page->IsCopyToPcRunning(); },
         [&] {
             EXPECT_TRUE(prompts->asked.empty()) << "the save went on to ask for its folder";
             EXPECT_TRUE(fs::is_empty(chosen));
         }},
        {"send",
         [&] {
             frame->SelectPage(0);
             wxCommandEvent open(EVT_MAIN_OPEN_FILE);
             open.SetString(wxString::FromUTF8(pack.string()));
             page->GetEventHandler()->ProcessEvent(open);
         },
         [&](const wxString& text) { return text.StartsWith(manage::kExtractingBusyText); },
         [&] { EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{}); }},
        {"firmware update",
         [&] {
             prompts->answers.push_back(wxID_OK);  // "The Kestrix update was cancelled."
             prompts->pendingOps.push_back({false, false, false});  // the recheck's offer: Skip All
             PressKey('u', wxMOD_CONTROL);
             ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPageIndex() == 1; }));
             PressKey('f', wxMOD_CONTROL);
         },
         [&](const wxString&) { return progressTitle == "Downloading firmware files: "; },
         [&] {
             ASSERT_TRUE(PumpUntil([&] { return updatesFinished > 0 && prompts->pendingOps.empty(); }));
             ASSERT_TRUE(Settle());
             const auto said = std::find_if(prompts->asked.begin(), prompts->asked.end(), [](const PageQuestion& q) {
                 return q.message == "The Kestrix update was cancelled.";
             });
             EXPECT_NE(said, prompts->asked.end());
         }},
    };
    for (const auto& c : cases)
        for (const bool inProgressWindow : {false, true}) {
            SCOPED_TRACE(std::string(c.flow) + (inProgressWindow ? " (progress window)" : " (main window)"));
            ASSERT_TRUE(Settle());
            prompts->asked.clear();
            updatesFinished = 0;
            progressTitle.clear();
            const int cancelsBefore = cancels;
            ASSERT_NO_FATAL_FAILURE(ActivateMain());
            ASSERT_NO_FATAL_FAILURE(c.start());
            ASSERT_TRUE(ShowsCancelOf(c.shown));
            ASSERT_NO_FATAL_FAILURE(Escape(inProgressWindow));
            ASSERT_TRUE(PumpUntil([&] { return cancels > cancelsBefore; }, seconds(10))) << "Escape cancelled nothing";
            ASSERT_TRUE(Settle());
            c.cancelled();
            EXPECT_EQ(cancels, cancelsBefore + 1);
            if (HasFailure())
                return;
        }

    // A delete and its listing offer no Cancel: Escape in either window leaves them be.
    ASSERT_TRUE(Settle());
    frame->SelectPage(0);
    ASSERT_NO_FATAL_FAILURE(ActivateMain());
    prompts->asked.clear();
    prompts->answers.push_back(wxID_YES);
    Select({"log7.log"});
    const int fills = page->DeviceListFillCount();
    const int cancelsBefore = cancels;
    wxWindow* deleteButton = page->FindWindow(ID_MANAGE_DELETE_FILES);
    wxCommandEvent click(wxEVT_BUTTON, deleteButton->GetId());
    click.SetEventObject(deleteButton);
    deleteButton->GetEventHandler()->ProcessEvent(click);
    KXMProgressWindow* window = frame->GetProgressWindow();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsBusy() && window->IsShownOnScreen(); }));
    for (const bool inProgressWindow : {false, true})
        ASSERT_NO_FATAL_FAILURE(Escape(inProgressWindow));
    ASSERT_TRUE(PumpUntil([&] { return page->DeviceListFillCount() > fills && Idle(); }, seconds(30)));
    EXPECT_FALSE(fs::exists(deviceFolder / "datalog" / "log7.log"));
    EXPECT_EQ(Names().count("log7.log"), 0u);
    EXPECT_EQ(cancels, cancelsBefore) << "a flow without Cancel was asked to stop";
}

} // namespace
} // namespace kxtest
