// The main window's busy state while the flows a connect starts by themselves overlap:
// the device listing (made slow by the simulator) and the firmware check (made slow by
// its server) each keep the window busy until both have ended, in either order, with
// the texts in the order the user sees them.
#include "tests/kestrix_manager/ManagePageFixture.h"

#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "sim/servers/StaticUpdateServer.h"

#include <wx/button.h>

#include <algorithm>
#include <functional>

namespace KXMFrameBusy_guitest {

using namespace kxtest;

class FrameBusyTest : public ManagePageTest {
protected:
    // Pumps until done() holds; fails when the window was seen not busy before.
    bool StaysBusyUntil(const std::function<bool()>& done, const char* what) {
        bool idle = false;
        const bool reached = PumpUntil(
            [&] {
                if (done())
                    return true;
                idle = idle || !frame->IsBusy() || !frame->GetProgressWindow()->IsShown() ||
                       frame->GetCurrentPage()->IsEnabled();
                return idle;
            },
            std::chrono::seconds(20));
        EXPECT_FALSE(idle) << "the window was not busy before " << what << " ended";
        return reached && !idle;
    }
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

}  // namespace KXMFrameBusy_guitest
