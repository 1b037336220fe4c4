/*
 * Tests the relay that hands file paths to a window as EVT_MAIN_OPEN_FILE events. Paths that come
 * while the window's can-take check is false, or while a modal dialog runs, are held, and are
 * handed on in the order they came once the window can take them. Paths that come after the window
 * is destroyed stay held, and Poll returns false. The target is a plain frame that records each
 * event's text and number.
 */
#include "kestrix_manager/KXMOpenFileRelay.h"

#include "kestrix_manager/KXMEvents.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/dialog.h>

#include <functional>

namespace {

class OpenFileRelayTest : public kxtest::GuiTest {
protected:
    wxFrame* target = nullptr;
    std::vector<std::pair<std::string, int>> received;
    // What the relay's can-take check returns; tests flip it to release held paths.
    bool canTake = false;

    void SetUp() override {
        GuiTest::SetUp();
        target = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager");
        target->Bind(EVT_MAIN_OPEN_FILE, [this](wxCommandEvent& event) {
            // Records the path and the event's number, which is -1 for relayed paths, as the first
            // test checks.
            received.emplace_back(event.GetString().utf8_string(), event.GetInt());
        });
        target->Show();
    }
};

TEST_F(OpenFileRelayTest, HoldsUntilTheWindowCanTakeThenHandsOnInOrder) {
    KXMOpenFileRelay relay(target, [this] { return canTake; });
    relay.Receive("/home/u/a.ptm");
    // A path with non-ASCII UTF-8 bytes, to show it arrives byte for byte.
    relay.Receive("/home/u/\xC3\xBC.ptm");
    Pump();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(relay.HeldCount(), 2u);

    canTake = true;
    // Nothing calls the relay here: it hands the held paths on by itself while the loop runs.
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], std::make_pair(std::string("/home/u/a.ptm"), -1));
    EXPECT_EQ(received[1].first, "/home/u/\xC3\xBC.ptm");

    // Once the window can take paths, a new one goes straight through.
    relay.Receive("/c.ptm");
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received[2].first, "/c.ptm");
}

TEST_F(OpenFileRelayTest, HeldWhileAModalDialogRuns) {
    canTake = true;
    KXMOpenFileRelay relay(target, [this] { return canTake; });
    std::size_t heldDuring = 0;
    // Starts at 99 so that a `during` that never ran fails the check for zero.
    std::size_t receivedDuring = 99;
    // The dialog ends from inside its own loop once the path has come, however slowly
    // the machine shows it; the later answer only guards against a hang.
    AnswerModalLater(wxID_OK, std::chrono::seconds(30));
    wxDialog busy(target, wxID_ANY, "Kestrix Manager");
    // Puts itself back on the queue until the dialog is modal, then receives and polls from inside
    // the modal loop, records both counts, and ends the dialog.
    std::function<void()> during = [&] {
        if (!busy.IsModal()) {
            wxTheApp->CallAfter(during);
            return;
        }
        relay.Receive("/during.ptm");
        relay.Poll();
        heldDuring = relay.HeldCount();
        receivedDuring = received.size();
        busy.EndModal(wxID_OK);
    };
    wxTheApp->CallAfter(during);
    busy.ShowModal();
    EXPECT_EQ(heldDuring, 1u);
    EXPECT_EQ(receivedDuring, 0u);
    // The path held during the dialog arrives once the dialog has ended.
    EXPECT_TRUE(PumpUntil([&] { return received.size() == 1; }));
}

TEST_F(OpenFileRelayTest, NothingGoesToAClosedWindow) {
    canTake = true;
    KXMOpenFileRelay relay(target, [this] { return canTake; });
    target->Destroy();
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    relay.Receive("/late.ptm");
    Pump();
    // A path for a destroyed window stays held, and Poll reports that nothing went.
    EXPECT_EQ(relay.HeldCount(), 1u);
    EXPECT_FALSE(relay.Poll());
}

} // namespace
