// The main window's shortcuts as a user meets them on a desktop: real keys and clicks,
// a window manager that gives the keyboard to the active window, and the simulator
// process as the device.
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "sim/servers/StaticUpdateServer.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"

#include <wx/button.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace kxtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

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

} // namespace
} // namespace kxtest
