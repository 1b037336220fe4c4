// The main window's busy state while the flows a connect starts by themselves overlap:
// the device listing (made slow by the simulator) and the firmware check (made slow by
// its server) each keep the window busy until both have ended, in either order, with
// the texts in the order the user sees them, and the firmware check's Cancel shown only
// while the window shows the check.
#include "tests/kestrix_manager/ManagePageFixture.h"

#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "tests/support/MapPacks.h"
#include "sim/servers/StaticUpdateServer.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <algorithm>
#include <functional>

namespace KXMFrameBusy_guitest {
namespace fs = std::filesystem;

using namespace kxtest;

class FrameBusyTest : public ManagePageTest {
protected:
    // Pumps until done() holds; fails when the window was seen not busy before, or
    // showing the listing or the ECU data check with a Cancel (the firmware check's,
    // which cannot stop them).
    bool StaysBusyUntil(const std::function<bool()>& done, const char* what) {
        bool idle = false;
        const bool reached = PumpUntil(
            [&] {
                if (done())
                    return true;
                KXMProgressWindow* window = frame->GetProgressWindow();
                idle = idle || !frame->IsBusy() || !window->IsShown() || frame->GetCurrentPage()->IsEnabled();
                const wxString label = window->PrimaryLabel()->GetLabel();
                if ((label.StartsWith("Scanning Kestrix") || label.StartsWith("Checking ECU Data")) &&
                    window->IsCancelShown())
                    cancelNotTheirs = true;
                return idle;
            },
            std::chrono::seconds(20));
        EXPECT_FALSE(idle) << "the window was not busy before " << what << " ended";
        EXPECT_FALSE(cancelNotTheirs) << "a flow was shown with a Cancel that cannot stop it";
        return reached && !idle;
    }
    bool cancelNotTheirs = false;
    // Each text was shown.
    static bool Shown(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
        for (const auto& w : wanted)
            if (std::find(texts.begin(), texts.end(), w) == texts.end())
                return false;
        return true;
    }
    KXMPanel_Updates* Updates() { return dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]); }
};

TEST_F(FrameBusyTest, ListingAndFirmwareCheckKeepTheWindowBusyUntilBothHaveEnded) {
    // Nine folder listings of 300 ms: the listing outlasts the firmware check.
    StartSimulator({"--set", "list-delay-ms=300"});
    std::vector<std::string> busyTexts;
    frame = new KXMFrame;
    frame->Bind(EVT_MAIN_BEGIN_BUSY, [&](wxCommandEvent& e) {
        busyTexts.push_back(e.GetString().utf8_string());
        e.Skip();
    });
    page = dynamic_cast<KXMPanel_Manage*>(frame->GetPages().front());
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return page->IsListingRunning() && frame->IsBusy(); }, std::chrono::seconds(20)));
    // The check ends first (on a loaded machine it may not): the listing still holds the window.
    ASSERT_TRUE(StaysBusyUntil([&] { return frame->GetRememberedStatusText() == "Your Kestrix is up to date."; },
                               "the firmware check"));
    ASSERT_TRUE(StaysBusyUntil([&] { return page->DeviceListFillCount() == 1; }, "the listing"));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    EXPECT_TRUE(frame->GetCurrentPage()->IsEnabled());
    EXPECT_FALSE(frame->GetProgressWindow()->IsShown());
    EXPECT_TRUE(Shown(busyTexts, {"Scanning Kestrix...", "Checking for new firmware for your Kestrix..."}))
        << ::testing::PrintToString(busyTexts);

    // The other order: a slow server holds the check past the listing.
    sim::servers::PathFaults slow;
    slow.delayMs = 2500;
    channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", slow);
    busyTexts.clear();
    for (KXMPanel* each : frame->GetPages())
        PostUiEvent(each, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the pages
    ASSERT_TRUE(PumpUntil([&] { return Updates()->IsCheckRunning() && frame->IsBusy(); }));
    ASSERT_TRUE(StaysBusyUntil([&] { return page->DeviceListFillCount() == 2; }, "the listing"));
    EXPECT_TRUE(Updates()->IsCheckRunning());
    EXPECT_TRUE(frame->GetProgressWindow()->CancelButton()->IsShown());
    ASSERT_TRUE(StaysBusyUntil([&] { return !Updates()->IsCheckRunning(); }, "the firmware check"));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    EXPECT_TRUE(Shown(busyTexts, {"Scanning Kestrix...", "Checking for new firmware for your Kestrix..."}))
        << ::testing::PrintToString(busyTexts);
}

// A send handed over from another start while the firmware check waits for a slow
// server: the window shows the send with its Cancel, which stops the send only; the
// check goes on to its own end.
TEST_F(FrameBusyTest, ASendsCancelLeavesTheFirmwareCheckBesideItRunning) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    const fs::path pack = temp.write("pc/big.ptp", kxtest::PackOfMaps(10000, kxtest::SmallMap("ABC")));
    sim::servers::PathFaults slow;
    slow.delayMs = 4000;
    channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", slow);
    PostUiEvent(Updates(), EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the page
    KXMProgressWindow* window = frame->GetProgressWindow();
    ASSERT_TRUE(PumpUntil([&] { return Updates()->IsCheckRunning() && window->IsCancelShown(); }));

    wxCommandEvent open(EVT_MAIN_OPEN_FILE);
    open.SetString(wxString::FromUTF8(pack.string()));
    page->GetEventHandler()->ProcessEvent(open);
    ASSERT_TRUE(PumpUntil([&] {
        return window->PrimaryLabel()->GetLabel().StartsWith("Extracting") && window->IsCancelShown() &&
               window->CancelButton()->IsEnabled();
    })) << window->PrimaryLabel()->GetLabel();
    ASSERT_TRUE(Updates()->IsCheckRunning()) << "the check ended before the send could be cancelled beside it";
    wxCommandEvent cancel(wxEVT_BUTTON, window->CancelButton()->GetId());
    cancel.SetEventObject(window->CancelButton());
    window->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
    ASSERT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !Updates()->IsCheckRunning(); }));
    // The check's outcome, once it has told it.
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetRememberedStatusText().StartsWith("Checking"); }));
    EXPECT_EQ(frame->GetRememberedStatusText().utf8_string(), "Your Kestrix is up to date.");
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{});
    ASSERT_TRUE(WaitForConnectFlows(frame));
}

}  // namespace KXMFrameBusy_guitest
