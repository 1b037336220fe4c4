#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <initializer_list>
#include <set>
#include <tuple>
#include <vector>

namespace {

// A stand-in for the main window that counts the cancel requests it gets.
class MainStandIn : public wxFrame {
public:
    int cancels = 0;
    MainStandIn() : wxFrame(nullptr, wxID_ANY, "Kestrix Manager", wxPoint(100, 80), wxSize(800, 600)) {
        Bind(EVT_MAIN_CANCEL, [this](wxCommandEvent& e) {
            EXPECT_EQ(e.GetInt(), -1);
            ++cancels;
        });
    }
};

using Rgb = std::tuple<int, int, int>;

Rgb At(const wxImage& picture, int x, int y) {
    return {picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y)};
}

// The distinct colours of a region of the picture.
std::size_t Colours(const wxImage& picture, const wxRect& region) {
    const wxRect r = region.Intersect(wxRect(picture.GetSize()));
    std::set<Rgb> seen;
    for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x)
            seen.insert(At(picture, x, y));
    return seen.size();
}

// The share of a gauge's width drawn as a filled bar: columns as its column near the
// left end, where a gauge that has begun is filled, is drawn, when that differs from its
// column near the right end (the empty trough). The theme draws the bar thinner than the
// control, so whole columns are compared.
double FilledShare(const wxImage& picture, const wxRect& gauge) {
    const wxRect r = gauge.Intersect(wxRect(picture.GetSize()));
    const auto column = [&](int x) {
        std::vector<Rgb> pixels;
        for (int y = r.y; y <= r.GetBottom(); ++y)
            pixels.push_back(At(picture, x, y));
        return pixels;
    };
    const auto bar = column(r.x + r.width / 20);
    if (r.IsEmpty() || bar == column(r.GetRight() - r.width / 20))
        return 0;
    int filled = 0;
    for (int x = r.x; x <= r.GetRight(); ++x)
        filled += column(x) == bar;
    return static_cast<double>(filled) / r.width;
}

class ProgressWindowTest : public kxtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        main = new MainStandIn;
        main->Show();
        ASSERT_TRUE(PumpUntil([&] { return main->IsShownOnScreen(); }));
        progress = new KXMProgressWindow(main);
    }
    void Begin() {
        progress->Reposition();
        progress->Reset(true);
        ASSERT_TRUE(PumpUntil([&] { return progress->IsShownOnScreen(); }));
    }
    // The progress window is centred on the main window, 7 pixels in and 14 narrower.
    void ExpectPlaced() {
        wxRect m = main->GetScreenRect();
        wxRect p = progress->GetScreenRect();
        EXPECT_EQ(p.x, m.x + 7);
        EXPECT_EQ(p.width, m.width - 14);
        EXPECT_EQ(p.y, m.y + m.height / 2 - p.height / 2);
    }

    MainStandIn* main = nullptr;
    KXMProgressWindow* progress = nullptr;
};

TEST_F(ProgressWindowTest, StartsHiddenAndTakesItsPlaceOverTheMainWindow) {
    EXPECT_FALSE(progress->IsShown());
    EXPECT_FALSE(progress->IsSecondaryShown());
    EXPECT_FALSE(progress->IsCancelShown());
    EXPECT_EQ(progress->PrimaryGauge()->GetValue(), 0);
    EXPECT_EQ(progress->PrimaryGauge()->GetRange(), 100);
    Begin();
    wxRect m = main->GetScreenRect();
    EXPECT_EQ(m.width, 800);
    EXPECT_EQ(progress->GetScreenRect().width, 786);
    EXPECT_EQ(progress->GetScreenRect().x, m.x + 7);
    ExpectPlaced();
}

TEST_F(ProgressWindowTest, RowsChangeTheHeightAndKeepTheWindowCentred) {
    Begin();
    int base = progress->GetSize().y;
    progress->ShowSecondary(true);
    int withSecondary = progress->GetSize().y;
    EXPECT_GT(withSecondary, base);
    ExpectPlaced();
    progress->ShowCancel(true);
    EXPECT_GT(progress->GetSize().y, withSecondary);
    EXPECT_TRUE(progress->CancelButton()->IsEnabled());
    ExpectPlaced();
    progress->ShowCancel(false);
    progress->ShowSecondary(false);
    EXPECT_EQ(progress->GetSize().y, base);
    EXPECT_FALSE(progress->CancelButton()->IsEnabled());
    ExpectPlaced();
}

TEST_F(ProgressWindowTest, PrefixShowsFromTheNextTextAndResetClearsOnlyThePrefix) {
    Begin();
    progress->SetText("Looking for Kestrix...");
    progress->SetTitleText("Downloading Kestrix Manager update: ");
    EXPECT_EQ(progress->PrimaryLabel()->GetLabelText(), "Looking for Kestrix...");
    progress->SetText("50%");
    EXPECT_EQ(progress->PrimaryLabel()->GetLabelText(), "Downloading Kestrix Manager update: 50%");
    progress->Reset(true);
    EXPECT_EQ(progress->PrimaryLabel()->GetLabelText(), "Downloading Kestrix Manager update: 50%");
    progress->SetText("A & B");  // shown as written, not as a mnemonic
    EXPECT_EQ(progress->PrimaryLabel()->GetLabelText(), "A & B");
}

TEST_F(ProgressWindowTest, SecondaryRowFollowsItsTextAndValue) {
    Begin();
    progress->SetSecondaryValue(30);
    EXPECT_TRUE(progress->IsSecondaryShown());
    EXPECT_EQ(progress->SecondaryGauge()->GetValue(), 30);
    EXPECT_EQ(progress->SecondaryLabel()->GetLabelText(), "");
    progress->SetSecondaryText("1000 B / 3.9 KB");
    EXPECT_EQ(progress->SecondaryLabel()->GetLabelText(), "1000 B / 3.9 KB");
    progress->SetSecondaryText("");
    EXPECT_FALSE(progress->IsSecondaryShown());
    EXPECT_EQ(progress->SecondaryLabel()->GetLabelText(), "1000 B / 3.9 KB");
    progress->SetSecondaryText("again");
    progress->Reset(true);
    EXPECT_FALSE(progress->IsSecondaryShown());
    // Values out of the gauge's range are held at its ends instead of asserting.
    progress->SetPrimaryValue(140);
    EXPECT_EQ(progress->PrimaryGauge()->GetValue(), 100);
    progress->SetPrimaryValue(-1);
    EXPECT_EQ(progress->PrimaryGauge()->GetValue(), 0);
    progress->Reset(false);
    EXPECT_FALSE(progress->IsShown());
}

TEST_F(ProgressWindowTest, CancelClickedTwiceSendsOneRequest) {
    Begin();
    progress->ShowCancel(true);
    ASSERT_TRUE(PumpUntil([&] { return progress->CancelButton()->IsShownOnScreen(); }));
    Pump();
    wxUIActionSimulator sim;
    wxButton* button = progress->CancelButton();
    sim.MouseMove(button->GetScreenPosition() + button->GetSize() / 2);
    Pump();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return main->cancels == 1; }));
    EXPECT_FALSE(button->IsEnabled());
    sim.MouseClick();
    Pump(std::chrono::milliseconds(200));
    EXPECT_EQ(main->cancels, 1);
    // The next task starts without it, and gets a working button when it asks.
    progress->Reset(true);
    EXPECT_FALSE(progress->IsCancelShown());
    progress->ShowCancel(true);
    EXPECT_TRUE(button->IsEnabled());
}

// A close from the window manager: Cancel where the task offers it, and the window stays.
TEST_F(ProgressWindowTest, ACloseIsACancelWhereOneIsOfferedAndNeverTakesTheWindow) {
    Begin();
    EXPECT_FALSE(progress->Close(false));
    Pump();
    EXPECT_EQ(main->cancels, 0);  // nothing offered, nothing asked
    progress->ShowCancel(true);
    EXPECT_FALSE(progress->Close(false));
    progress->Close(true);  // even a close that cannot be refused
    Pump();
    EXPECT_EQ(main->cancels, 1);  // one request, as with the button
    EXPECT_FALSE(progress->CancelButton()->IsEnabled());
    EXPECT_FALSE(progress->IsBeingDeleted());
    EXPECT_TRUE(progress->IsShown());
}

TEST_F(ProgressWindowTest, Screenshot) {
    Begin();
    progress->SetTitleText("Step 2 of 5: ");
    progress->SetText("Sending firmware images...");
    progress->SetPrimaryValue(40);
    progress->SetSecondaryText("rootfs.img: 1.2 MB / 3.0 MB");
    progress->SetSecondaryValue(40);
    progress->ShowCancel(true);
    ASSERT_TRUE(PumpUntil([&] { return progress->CancelButton()->IsShownOnScreen(); }));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);

    // What the screen shows: each gauge filled to 40 % of its width, each text and the
    // button drawn, over the window's plain background. The X server draws in its own
    // time, which a loaded machine stretches: pictures are taken, once the loop has
    // nothing left to do, until one shows it all; a minute without is a window that
    // does not draw.
    const std::vector<wxGauge*> gauges{progress->PrimaryGauge(), progress->SecondaryGauge()};
    const std::vector<wxWindow*> drawn{progress->PrimaryLabel(), progress->SecondaryLabel(), progress->CancelButton()};
    std::string shot;
    wxImage picture;
    const auto shown = [&] {
        shot = SaveScreenshot("progress_window");
        if (shot.empty() || !picture.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG))
            return false;
        for (wxGauge* gauge : gauges)
            if (const double filled = FilledShare(picture, gauge->GetScreenRect()); filled <= 0.3 || filled >= 0.5)
                return false;
        for (wxWindow* window : drawn)
            if (Colours(picture, window->GetScreenRect()) < 3)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitForQuietLoop());
    if (PumpUntil(shown, std::chrono::seconds(60)))
        return;
    ASSERT_TRUE(picture.IsOk()) << "no screenshot taken";
    for (wxGauge* gauge : gauges) {
        const double filled = FilledShare(picture, gauge->GetScreenRect());
        EXPECT_TRUE(filled > 0.3 && filled < 0.5) << shot << ": a gauge at 40 % is drawn " << filled * 100 << " % filled";
    }
    for (wxWindow* window : drawn)
        EXPECT_GE(Colours(picture, window->GetScreenRect()), 3u) << shot << ": blank at " << window->GetLabel();
}

} // namespace
