// The pages with the keyboard alone, as a user meets them on a desktop (a window
// manager, real keys, the simulator process as the device): Tab and Shift+Tab reach
// every control of every page in the order of the page, the focus the user sees is the
// control that has it, and Space acts on that control alone.
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/KXMPanel_Options.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/device/KXConnection.h"
#include "tests/kestrix_manager/GtkFocusView.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbox.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kxtest {
namespace {

using std::chrono::seconds;

// A control as the walk names it: its label, or its id when it has none.
std::string Name(wxWindow* w) {
    if (!w)
        return "(none)";
    const wxString label = w->GetLabel();
    return label.empty() ? std::to_string(w->GetId()) : label.utf8_string();
}

class PageKeysTest : public KxsimWindowTest {
protected:
    // The window on a desktop, connected to the simulator, its start-up flows over.
    void StartConnected() {
        ASSERT_TRUE(gtk.Available());
        StartConnectedOnDesktop();
    }
    bool ShowPage(int index) {
        PressKey(index == 0 ? 'g' : index == 1 ? 'u' : 'o', wxMOD_CONTROL);
        return PumpUntil([&] { return frame->GetCurrentPageIndex() == index && Idle(); });
    }
    bool Idle() const { return !frame->IsBusy() && !frame->IsConnectRunning(); }
    bool Connected() const { return frame->GetConnection()->isConnected(); }

    // One key that moves the focus; waits until GTK's focus has moved.
    bool Move(int modifiers) {
        void* before = gtk.Focus(frame);
        PressKey(WXK_TAB, modifiers);
        const bool moved = PumpUntil([&] { return gtk.Focus(frame) != before; });
        EXPECT_TRUE(moved) << "the focus did not move from " << Name(wxWindow::FindFocus());
        // The window's own keyboard rules have had their turn.
        WaitForQuietLoop();
        return moved;
    }

    // The control of the page that holds GTK's focus, in itself or in one of its parts
    // (a combo box's button, the rows of a list), or null.
    wxWindow* Holder(wxWindow* page, void* focus) const {
        wxWindow* deepest = nullptr;
        std::function<void(wxWindow*)> look = [&](wxWindow* w) {
            for (wxWindow* child : w->GetChildren()) {
                if (child->IsTopLevel() || !gtk.Within(focus, child))
                    continue;
                deepest = child;
                look(child);
            }
        };
        look(page);
        while (deepest && deepest->GetParent() != page && dynamic_cast<wxControl*>(deepest->GetParent()) &&
               !dynamic_cast<wxStaticBox*>(deepest->GetParent()))
            deepest = deepest->GetParent();
        return deepest;
    }

    // Walks the page with Tab (or Shift+Tab) until the focus comes back to where it
    // began, and returns the controls it reached in order, starting with `first`. Every
    // stop shows the focus, on a control of the page, and the control the program takes
    // as focused is that one.
    std::vector<std::string> Walk(wxWindow* page, int modifiers, const std::string& first) {
        std::vector<std::string> seen;
        for (int i = 0; i < 60; ++i) {
            if (!Move(modifiers))
                break;
            wxWindow* holder = Holder(page, gtk.Focus(frame));
            EXPECT_TRUE(holder) << "the focus left the page after " << (seen.empty() ? "" : seen.back());
            if (!holder)
                break;
            EXPECT_TRUE(gtk.Visible(frame)) << "focus not shown at " << Name(holder);
            const wxRect at = holder->GetScreenRect();
            EXPECT_TRUE(!at.IsEmpty() && page->GetScreenRect().Contains(at))
                << Name(holder) << " has the focus out of view, at " << at.x << "," << at.y << " " << at.width << "x"
                << at.height;
            if (wxWindow* focus = wxWindow::FindFocus()) {
                EXPECT_TRUE(focus == holder || holder->IsDescendant(focus))
                    << "the program takes " << Name(focus) << " as focused, the user sees " << Name(holder);
            }
            const std::string name = Name(holder);
            if (!seen.empty() && name == seen.back())
                continue;  // another part of the same control
            if (!seen.empty() && name == seen.front())
                break;
            seen.push_back(name);
        }
        const auto at = std::find(seen.begin(), seen.end(), first);
        if (at != seen.end())
            std::rotate(seen.begin(), at, seen.end());
        return seen;
    }

    // Tab and Shift+Tab both go round the page's controls, in `order` and back.
    void ExpectWalk(wxWindow* page, const std::vector<std::string>& order) {
        EXPECT_EQ(Walk(page, wxMOD_NONE, order.front()), order);
        std::vector<std::string> back(order.rbegin(), order.rend());
        std::rotate(back.begin(), back.end() - 1, back.end());
        EXPECT_EQ(Walk(page, wxMOD_SHIFT, order.front()), back);
    }

    // Tabs to the control named `name`.
    bool TabTo(const std::string& name) {
        for (int i = 0; i < 60; ++i) {
            if (Name(wxWindow::FindFocus()) == name)
                return true;
            if (!Move(wxMOD_NONE))
                return false;
        }
        return false;
    }

    // Space on every button and check box of the page that Tab reaches: each press acts
    // on the focused control and on no other. The commands are taken before the page
    // sees them, so none of them runs.
    void ExpectSpaceActsOnTheFocusedControl(wxWindow* page, const std::vector<std::string>& order) {
        std::vector<std::string> acted;
        auto record = [&acted](wxCommandEvent& e) {
            acted.push_back(Name(dynamic_cast<wxWindow*>(e.GetEventObject())));
        };
        page->Bind(wxEVT_BUTTON, record);
        page->Bind(wxEVT_CHECKBOX, record);
        for (const std::string& name : order) {
            ASSERT_TRUE(TabTo(name)) << name;
            wxWindow* focus = wxWindow::FindFocus();
            const bool box = dynamic_cast<wxCheckBox*>(focus) != nullptr;
            if (!box && !dynamic_cast<wxButton*>(focus))
                continue;
            acted.clear();
            // A check box is ticked and cleared again.
            for (int i = 0; i < (box ? 2 : 1); ++i)
                PressKey(' ', wxMOD_NONE);
            ASSERT_TRUE(PumpUntil([&] { return acted.size() >= (box ? 2u : 1u); })) << name;
            ASSERT_TRUE(WaitForQuietLoop());
            EXPECT_EQ(acted, std::vector<std::string>(box ? 2 : 1, name));
        }
        page->Unbind(wxEVT_BUTTON, record);
        page->Unbind(wxEVT_CHECKBOX, record);
    }

    // The Manage page's controls in Tab order, with the map section open.
    const std::vector<std::string> kManageWithMaps = {
        "6100", "<< Search for maps", "6102", "6104", "6105", "6106", "6117", "6115",
        "6116", "6113",               "6101", "6103", "6107", "6108", "6109", "6110"};

    // With the map section closed.
    const std::vector<std::string> kManageWithoutMaps = {"6100", "Search for maps >>", "6102", "6104",
                                                         "6105", "6106", "6117"};

    GtkFocusView gtk;
};

TEST_F(PageKeysTest, TabAndShiftTabReachEveryControlOfEveryPageAndSpaceActsOnTheFocusedOne) {
    // The firmware choice is on, so its radio buttons take the keyboard.
    WriteSettings("[Updates]\nWhenNewFirmwareIsAvailable=prompt\n");
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    // Without a device every control of the Updates page is disabled: the keyboard stays
    // with the window (its shortcuts work), and once the device is back the page's
    // controls are reached as if it had never gone.
    int arrivals = 0;
    frame->Bind(EVT_USB_DEVICE_ARRIVED, [&](wxCommandEvent& e) {
        ++arrivals;
        e.Skip();
    });
    ASSERT_TRUE(ShowPage(1));
    PressKey('e', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return !Connected() && Idle(); }, seconds(10)));
    ASSERT_TRUE(ShowPage(0));
    ASSERT_TRUE(ShowPage(1));
    ASSERT_TRUE(PumpUntil([&] { return arrivals > 0; }, seconds(10)));
    PressKey('e', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return Connected(); }, seconds(10)));
    ASSERT_TRUE(WaitForConnectFlows(frame));

    // Updates, with the support options shown (shown, hidden and shown again: this walk
    // is about the keyboard, whatever the box's first layout).
    KXMPanel* page = frame->GetPages()[1];
    wxWindow* exitUpdater = page->FindWindow(KXMPanel_Updates::ID_EXIT_UPDATER);
    for (bool show : {true, false, true}) {
        if (show)
            AnswerModal(wxID_OK);  // the warning that comes with them
        PressKey(WXK_F11, wxMOD_CONTROL | wxMOD_SHIFT);
        ASSERT_TRUE(PumpUntil([&] { return exitUpdater->IsShownOnScreen() == show; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return exitUpdater->GetSize().y > 0; }));
    // The release notes (named by their id) scroll with the keyboard.
    const std::vector<std::string> updates = {"Check for firmware update",
                                              std::to_string(KXMPanel_Updates::ID_RELEASE_NOTES),
                                              "Exit updater mode", "Offline mode", "Force firmware update",
                                              "Reload release notes"};
    ExpectWalk(page, updates);
    SaveScreenshot("keys_updates_page");
    ExpectSpaceActsOnTheFocusedControl(page, updates);

    // Manage, with the map section open.
    ASSERT_TRUE(ShowPage(0));
    auto* manage = dynamic_cast<KXMPanel_Manage*>(frame->GetPages()[0]);
    PressKey('p', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return manage->IsMapSectionShown() && !manage->IsMapReloadRunning() && Idle(); }));
    const std::vector<std::string>& maps = kManageWithMaps;
    ExpectWalk(manage, maps);
    SaveScreenshot("keys_manage_page");
    ExpectSpaceActsOnTheFocusedControl(manage, maps);

    // Options, its advanced section opened with Space on its button.
    ASSERT_TRUE(ShowPage(2));
    auto* options = dynamic_cast<KXMPanel_Options*>(frame->GetPages()[2]);
    ASSERT_TRUE(TabTo("Advanced >>"));
    PressKey(' ', wxMOD_NONE);
    ASSERT_TRUE(PumpUntil([&] { return options->IsAdvancedShown(); }));
    const std::vector<std::string> optionControls = {"Copy Version To Clipboard",
                                                     "Automatically connect to Kestrix",
                                                     "Automatically backup ECU Data from Kestrix",
                                                     "Confirm before transferring files to the Kestrix",
                                                     "When new Kestrix firmware is available: ",
                                                     "Ask to update",
                                                     "Show Update Log",
                                                     "License Agreement",
                                                     "Allow beta firmware updates",
                                                     "<< Advanced",
                                                     "Use alternate update location:"};
    ExpectWalk(options, optionControls);
    SaveScreenshot("keys_options_page");
    ExpectSpaceActsOnTheFocusedControl(options, optionControls);
}

// The device goes and comes back while the Manage page shows, its Tab order taken while
// the device's controls were disabled: once the device is back, Tab reaches the list and
// every control the connection enables, and then the controls of the map section, shown
// on a page whose order was taken without them.
TEST_F(PageKeysTest, TheManagePageIsWalkedAsBeforeWhenTheDeviceComesBackWhileItShows) {
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    int arrivals = 0;
    frame->Bind(EVT_USB_DEVICE_ARRIVED, [&](wxCommandEvent& e) {
        ++arrivals;
        e.Skip();
    });
    ASSERT_TRUE(ShowPage(0));
    PressKey('e', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return !Connected() && Idle(); }, seconds(10)));
    // The page shown again without the device: its order is taken with the list disabled.
    ASSERT_TRUE(ShowPage(1));
    ASSERT_TRUE(ShowPage(0));
    ASSERT_TRUE(WaitForQuietLoop());
    ASSERT_TRUE(PumpUntil([&] { return arrivals > 0; }, seconds(10)));
    PressKey('e', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return Connected(); }, seconds(10)));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    ASSERT_EQ(frame->GetCurrentPageIndex(), 0);

    auto* manage = dynamic_cast<KXMPanel_Manage*>(frame->GetPages()[0]);
    ExpectWalk(manage, kManageWithoutMaps);
    PressKey('p', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return manage->IsMapSectionShown() && !manage->IsMapReloadRunning() && Idle(); }));
    ExpectWalk(manage, kManageWithMaps);
    SaveScreenshot("keys_manage_page_device_back");
}

} // namespace
} // namespace kxtest
