// Tooltips as the pointer finds them: near the screen's right edge they stay on the
// screen, also when the pointer goes from one control's tip straight to a longer one
// (the toolkit then reuses the last tip's window and places it for that window's old
// size), as soon as the main window is up; the Manage page's buttons show theirs inside
// the captioned boxes.
#include "tests/kestrix_manager/KXMFrameFixture.h"
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <optional>

// Last: its macros would meet the names of the headers above.
#include <X11/Xlib.h>

namespace tooltips_guitest {

struct ShownTip {
    int x = 0;
    int width = 0;
};

// The one mapped override-redirect window on the screen: the tooltip (the test's frame
// is a managed window, and no menu is open).
std::optional<ShownTip> FindShownTip() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<ShownTip> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                a.override_redirect && a.width > 1)
                found = ShownTip{a.x, a.width};
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// Two motions on the control: the toolkit shows a tip for the pointer that moves.
void HoverNearRightEnd(wxUIActionSimulator& mouse, wxWindow* control) {
    const wxRect r = control->GetScreenRect();
    const wxPoint at(r.GetRight() - 12, r.GetTop() + r.GetHeight() / 2);
    mouse.MouseMove(at);
    kxtest::GuiTest::Pump(std::chrono::milliseconds(20));
    mouse.MouseMove(at + wxPoint(1, 0));
}

// Hovers as a user does until `shown` holds: on a busy machine the X server may hand
// the two motions over too late or as one, which shows no tip, and the hand then moves
// again. Each round waits longer for the toolkit's hover delay.
bool HoverUntil(wxUIActionSimulator& mouse, wxWindow* control, const std::function<bool()>& shown) {
    for (auto wait = std::chrono::milliseconds(1000); wait <= std::chrono::milliseconds(16000); wait *= 2) {
        HoverNearRightEnd(mouse, control);
        if (kxtest::GuiTest::PumpUntil(shown, wait))
            return true;
    }
    return false;
}

class ToolTipPlacementTest : public kxtest::FrameTest {};

// The main window watches the program's tooltips from its start: a window of the
// program opened after it, near the screen's edge, has its tips kept on the screen.
TEST_F(ToolTipPlacementTest, ALongerTipShownRightAfterAShortOneStaysOnTheScreen) {
    Start(false);
    const wxRect screen = wxDisplay(0u).GetGeometry();
    auto* tips = new wxFrame(nullptr, wxID_ANY, "Tips", wxPoint(screen.GetRight() - 300, 200), wxSize(300, 200));
    auto* shortTip = new wxTextCtrl(tips, wxID_ANY);
    shortTip->SetToolTip("Short");
    auto* longTip = new wxTextCtrl(tips, wxID_ANY);
    longTip->SetToolTip("Click the Browse button to choose a different search location, then look again");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(shortTip, 0, wxEXPAND | wxBOTTOM, 40);
    column->Add(longTip, 0, wxEXPAND);
    tips->SetSizer(column);
    tips->Show();
    ASSERT_TRUE(PumpUntil([&] { return tips->IsShownOnScreen(); }));
    ASSERT_TRUE(WaitForQuietLoop());

    wxUIActionSimulator mouse;
    std::optional<ShownTip> tip;
    ASSERT_TRUE(HoverUntil(mouse, shortTip, [&] { return (tip = FindShownTip()).has_value(); }))
        << "the short tip never showed";
    const int shortWidth = tip->width;

    ASSERT_TRUE(HoverUntil(mouse, longTip, [&] { return (tip = FindShownTip()).has_value() && tip->width > shortWidth; }))
        << "the long tip never showed";
    ASSERT_TRUE(WaitForQuietLoop());
    tip = FindShownTip();
    ASSERT_TRUE(tip.has_value());
    EXPECT_LE(tip->x + tip->width, screen.GetRight() + 1) << "the tip runs past the screen's right edge";
    EXPECT_GE(tip->x, screen.GetLeft());
    mouse.MouseMove(tips->GetScreenRect().GetTopLeft() - wxPoint(20, 20));
    EXPECT_TRUE(DestroyAndWait(tips));
}

using kxtest::ManagePageTest;

TEST_F(ManagePageTest, TheButtonsInBothSectionsShowTheirTips) {
    Start(false);
    page->OnPageCommand();  // the map section
    ASSERT_TRUE(PumpUntil([&] { return !page->IsMapReloadRunning() && !frame->IsBusy(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    wxUIActionSimulator mouse;
    // The status line shows no tip.
    wxWindow* status = frame->GetStatusBar();
    ASSERT_TRUE(status);
    const wxPoint away = status->GetScreenRect().GetLeftTop() + wxPoint(40, status->GetSize().y / 2);
    for (int id : {ID_MANAGE_MAP_SEARCH, ID_MANAGE_SAVE, ID_MANAGE_REFRESH_MAPS, ID_MANAGE_UNPACK, ID_MANAGE_BROWSE, ID_MANAGE_UPLOAD_MAPS}) {
        wxWindow* button = page->FindWindow(id);
        ASSERT_TRUE(button);
        ASSERT_FALSE(button->GetToolTipText().empty()) << id;
        mouse.MouseMove(away);
        ASSERT_TRUE(PumpUntil([] { return !FindShownTip().has_value(); })) << id;
        EXPECT_TRUE(HoverUntil(mouse, button, [] { return FindShownTip().has_value(); }))
            << "no tip for " << button->GetToolTipText().utf8_string();
    }
    mouse.MouseMove(away);
}

} // namespace tooltips_guitest
