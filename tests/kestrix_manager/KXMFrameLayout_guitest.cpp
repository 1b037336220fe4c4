// The main window at its least size shows every page whole, also with what its
// buttons open, and the device list's Filename column takes the width a wider window
// gives it.
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/KXMPanel_Options.h"
#include "kestrix_manager/KXMWorkArea.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"

#include <wx/listctrl.h>
#include <wx/statbox.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kxtest {
namespace {

class FrameLayoutTest : public KxsimWindowTest {
protected:
    void StartWithoutDevice() {
        frame = new KXMFrame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        ASSERT_EQ(frame->GetPages().size(), 3u);
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !frame->IsConnectRunning(); }, std::chrono::seconds(20)));
    }
    // The shown controls of a page that lie outside its area, by label or class.
    static std::vector<std::string> Outside(wxWindow* page) {
        std::vector<std::string> out;
        const wxRect area = page->GetScreenRect();
        std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
            for (wxWindow* child : w->GetChildren()) {
                if (!child->IsShown() || child->IsTopLevel())
                    continue;
                const wxRect r = child->GetScreenRect();
                // A group box's frame is drawn inside its allocation, which GTK reports
                // reaching past it: its controls are what must show.
                if (r.width > 0 && r.height > 0 && !area.Contains(r) && !dynamic_cast<wxStaticBox*>(child))
                    out.push_back((child->GetLabel().empty() ? wxString(child->GetClassInfo()->GetClassName())
                                                             : child->GetLabel())
                                      .utf8_string() +
                                  " " + std::to_string(r.y + r.height) + ">" + std::to_string(area.y + area.height) +
                                  " " + std::to_string(r.x + r.width) + ">" + std::to_string(area.x + area.width));
                walk(child);
            }
        };
        walk(page);
        return out;
    }
};

TEST_F(FrameLayoutTest, AtItsLeastSizeEveryPageShowsWhole) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutDevice());
    frame->SetClientSize(wxSize(100, 100));  // as small as the user can drag it
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }))
        << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    for (int index = 0; index < 3; ++index) {
        frame->SelectPage(index);
        ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPage()->IsShownOnScreen(); }));
        Pump(std::chrono::milliseconds(100));
        EXPECT_TRUE(Outside(frame->GetCurrentPage()).empty())
            << "page " << index << ": " << ::testing::PrintToString(Outside(frame->GetCurrentPage()));
        EXPECT_FALSE(SaveScreenshot("least_size_page_" + std::to_string(index)).empty());
    }
}

TEST_F(FrameLayoutTest, TheFilenameColumnTakesTheSpareWidth) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutDevice());
    frame->SelectPage(0);
    auto* list = dynamic_cast<wxListCtrl*>(frame->GetPages()[0]->FindWindow(ID_MANAGE_DEVICE_LIST));
    ASSERT_TRUE(list);
    const wxSize client = frame->GetClientSize();
    const int name = list->GetColumnWidth(0);
    frame->SetClientSize(client.x + 300, client.y);
    ASSERT_TRUE(PumpUntil([&] { return list->GetColumnWidth(0) >= name + 250; }))
        << name << " -> " << list->GetColumnWidth(0);
    const int columns = list->GetColumnWidth(0) + list->GetColumnWidth(1) + list->GetColumnWidth(2);
    EXPECT_LE(columns, list->GetClientSize().x);
    // Narrower again, it goes back to its own width, not below.
    frame->SetClientSize(client);
    EXPECT_TRUE(PumpUntil([&] { return list->GetColumnWidth(0) == std::max(name, list->GetColumnWidth(0)) &&
                                       list->GetColumnWidth(0) < name + 250; }))
        << list->GetColumnWidth(0);
}

// What "Search for maps >>" and "Advanced >>" open is in view at the window's least
// size: the window grows for it within the screen (the page scrolls for the rest), and
// once it is closed again the window may be as small as before.
TEST_F(FrameLayoutTest, WhatAButtonOpensIsInViewAtTheLeastSize) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutDevice());
    struct Case {
        int page;
        int button;
        std::vector<int> opened;  // controls the button shows
        const char* shot;
    };
    const Case cases[] = {
        {0,
         ID_MANAGE_MAP_SEARCH,
         {ID_MANAGE_FOLDER_TEXT, ID_MANAGE_BROWSE, ID_MANAGE_VEHICLE_FILTER, ID_MANAGE_MAP_LIST, ID_MANAGE_UNPACK},
         "least_size_map_section"},
        {2,
         KXMPanel_Options::ID_ADVANCED,
         {KXMPanel_Options::ID_USE_ALTERNATE_URL, KXMPanel_Options::ID_ALTERNATE_URL},
         "least_size_advanced"},
    };
    const wxRect screen = DisplayWorkArea(frame);
    for (const Case& c : cases) {
        frame->SelectPage(c.page);
        frame->SetClientSize(wxSize(100, 100));  // as small as the user can drag it
        ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }));
        const wxSize least = frame->GetMinClientSize();
        KXMPanel* page = frame->GetCurrentPage();
        auto press = [&] {
            wxCommandEvent click(wxEVT_BUTTON, c.button);
            click.SetEventObject(page->FindWindow(c.button));
            page->GetEventHandler()->ProcessEvent(click);
        };
        const wxSize before = frame->GetClientSize();
        const int decoration = frame->GetSize().x - before.x;
        press();
        const auto inView = [&](int id) {
            wxWindow* w = page->FindWindow(id);
            const wxRect r = w->GetScreenRect();
            return w->IsShownOnScreen() && !r.IsEmpty() && page->GetScreenRect().Contains(r);
        };
        EXPECT_TRUE(PumpUntil([&] { return std::all_of(c.opened.begin(), c.opened.end(), inView); }))
            << "page " << c.page;
        for (int id : c.opened)
            EXPECT_TRUE(inView(id)) << "page " << c.page << ": " << id << " out of view";
        EXPECT_TRUE(screen.Contains(frame->GetRect())) << "page " << c.page << ": the window left the screen";
        if (c.page == 0) {
            // The whole page shows, the map section beside the device's files, in a
            // window twice as wide (the screen allowing).
            EXPECT_TRUE(Outside(page).empty()) << ::testing::PrintToString(Outside(page));
            EXPECT_EQ(frame->GetClientSize().x, std::min(2 * before.x, screen.width - decoration));
        }
        EXPECT_FALSE(SaveScreenshot(c.shot).empty());
        // Made as small as it goes while open, the window still shows it.
        frame->SetClientSize(wxSize(100, 100));
        ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }));
        EXPECT_TRUE(PumpUntil([&] { return std::all_of(c.opened.begin(), c.opened.end(), inView); }))
            << "page " << c.page << " at " << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
        if (c.page == 0) {
            EXPECT_TRUE(Outside(page).empty()) << ::testing::PrintToString(Outside(page));
        }
        EXPECT_FALSE(SaveScreenshot(std::string(c.shot) + "_least").empty());
        frame->SetClientSize(wxSize(1024, 768));
        ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == wxSize(1024, 768); }));
        EXPECT_FALSE(SaveScreenshot(std::string(c.shot) + "_1024x768").empty());
        frame->SetClientSize(wxSize(100, 100));
        ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }));
        // Closed again, the window may be as small as before.
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !frame->IsConnectRunning(); }));
        press();
        if (c.page == 0) {
            EXPECT_TRUE(PumpUntil([&] { return frame->GetClientSize().x == before.x; })) << frame->GetClientSize().x;
            // A reading of the maps that ends after the close leaves the section closed.
            SendUiEvent(page, EVT_MANAGE_MAP_DETAILS_UPDATED, wxEmptyString, -1);
            EXPECT_FALSE(page->FindWindow(ID_MANAGE_MAP_LIST)->IsShown());
        }
        frame->SetClientSize(wxSize(100, 100));
        EXPECT_TRUE(PumpUntil([&] { return frame->GetClientSize() == least; }))
            << "page " << c.page << ": " << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    }
}

// The map section widens the window to the right; near the screen's right edge the
// window moves left instead of leaving the screen.
TEST_F(FrameLayoutTest, TheMapSectionWidensTheWindowWithinTheScreen) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutDevice());
    frame->SelectPage(0);
    const wxRect screen = DisplayWorkArea(frame);
    const wxSize client = frame->GetClientSize();
    const int outerExtra = frame->GetSize().x - client.x;
    const int x = screen.GetRight() + 1 - (client.x + outerExtra) - 10;
    frame->Move(x, screen.y + 20);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetPosition().x == x; }));
    auto* page = dynamic_cast<KXMPanel_Manage*>(frame->GetCurrentPage());
    page->OnPageCommand();
    const int wide = std::min(2 * client.x, screen.width - outerExtra);
    EXPECT_TRUE(PumpUntil([&] { return frame->GetClientSize().x == wide; })) << frame->GetClientSize().x;
    EXPECT_TRUE(PumpUntil([&] { return screen.Contains(frame->GetRect()); }))
        << frame->GetRect().x << "+" << frame->GetRect().width << " beyond " << screen.GetRight();
    EXPECT_LT(frame->GetPosition().x, x);
}

} // namespace
} // namespace kxtest
