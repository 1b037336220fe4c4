// The program-update window: the release notes from the local server shown from
// memory, the fallback text when the page cannot be had (the style sheet and logo then
// not asked), and a close that does not wait on a stalled loader.
#include "kestrix_manager/KXMUpgradeDialog.h"
#include "tests/kestrix_manager/HeldWorkerEnd.h"
#include "tests/kestrix_manager/KXMFrameFixture.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <wx/html/htmlwin.h>

#include <optional>

namespace KXMUpgradeDialog_guitest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh simulated program channel whose update tree lists version 4.0.2, so the
// release notes come from that server and its per-file request counts can be checked.
class UpgradeDialog : public kxtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        sim::servers::UpdateTreeLayout layout = kxtest::ProgramChannel::DeviceLayout();
        layout.programVersion = "4.0.2";
        channel = std::make_unique<kxtest::ProgramChannel>(layout);
    }
    void TearDown() override {
        GuiTest::TearDown();
        // The channel is reset only after the GUI side has been torn down, so the server still
        // exists while GuiTest ends.
        channel.reset();
    }
    // Returns a dialog already shown on screen; the caller owns it and must Destroy or delete it.
    KXMUpgradeDialog* Open() {
        auto* dialog = new KXMUpgradeDialog(nullptr, "Kestrix Manager Update", "Kestrix Manager version 4.0.2 is available.");
        dialog->Show();
        EXPECT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
        return dialog;
    }
    // Number of requests the server has seen for one file under support/releasenotes/.
    int Gets(const std::string& name) { return channel->server->getCount("support/releasenotes/" + name); }

    std::unique_ptr<kxtest::ProgramChannel> channel;
};

// Shown once the loader has ended, without a wait for it.
TEST_F(UpgradeDialog, ShowsTheReleaseNotesFromMemory) {
    // Kept in an optional so it can be reset once the notes show, letting the held loader end only
    // afterwards.
    std::optional<kxtest::HeldWorkerEnd> held(std::in_place, "release notes");
    KXMUpgradeDialog* dialog = Open();
    kxtest::MainLoopProbe probe;
    ASSERT_TRUE(PumpUntil([&] { return dialog->ReleaseNotesShown(); }, 10s));
    held.reset();
    // If the window had waited for the loader, the longest main-loop stall would have reached the
    // hold time.
    EXPECT_LT(probe.LongestMs(), kxtest::kFaultHold.count()) << "the window waited for the loader to end";
    EXPECT_EQ(dialog->GetReleaseNotesView()->GetOpenedPage(), "memory:kxm-release-notes/kxmreleasenotes.html");
    EXPECT_NE(dialog->GetReleaseNotesView()->ToText().Find("Kestrix Manager 4.0.2"), wxNOT_FOUND);
    // The style sheet and logo are each asked exactly once.
    EXPECT_EQ(Gets("RelNotesStyle.css"), 1);
    EXPECT_EQ(Gets("_kestrix-manager-rgb.png"), 1);
    EXPECT_EQ(dialog->GetSize(), wxSize(500, 400));
    EXPECT_FALSE(SaveScreenshot("upgrade_dialog_release_notes").empty());
    dialog->Destroy();
}

TEST_F(UpgradeDialog, APageThatCannotBeHadShowsTheFallbackAndAsksNothingMore) {
    sim::servers::PathFaults missing;
    missing.failFirstGets = 0;
    missing.failStatus = 404;
    channel->server->setFaults("support/releasenotes/KX-MGR.html", missing);
    KXMUpgradeDialog* dialog = Open();
    ASSERT_TRUE(PumpUntil([&] { return dialog->ReleaseNotesReported(); }, 10s));
    EXPECT_FALSE(dialog->ReleaseNotesShown());
    EXPECT_NE(dialog->GetReleaseNotesView()->ToText().Find("Unable to load release notes."), wxNOT_FOUND);
    // Three requests for the page mean it is retried before the fallback is reported; neither the
    // style sheet nor the logo is then asked.
    EXPECT_EQ(Gets("KX-MGR.html"), 3);
    EXPECT_EQ(Gets("RelNotesStyle.css"), 0);
    EXPECT_EQ(Gets("_kestrix-manager-rgb.png"), 0);
    EXPECT_FALSE(SaveScreenshot("upgrade_dialog_no_release_notes").empty());
    dialog->Destroy();
}

TEST_F(UpgradeDialog, ClosingWhileTheNotesStallDoesNotWaitForTheServer) {
    sim::servers::PathFaults stall;
    stall.stallAfter = 10;
    channel->server->setFaults("support/releasenotes/KX-MGR.html", stall);
    KXMUpgradeDialog* dialog = Open();
    // Waits until the page request has started, then 200 ms more, so the loader is inside the
    // stall when the dialog closes.
    ASSERT_TRUE(PumpUntil([&] { return Gets("KX-MGR.html") > 0; }, 10s));
    Pump(200ms);
    const auto start = Clock::now();
    // Deleted directly instead of through Destroy, so the timed span covers the dialog's whole
    // teardown, which must end within 3 s.
    delete dialog;
    EXPECT_LT(Clock::now() - start, 3s);
    // No notes event reaches anything afterwards.
    Pump(300ms);
}

}  // namespace KXMUpgradeDialog_guitest
