/*
 * Tests the pure rules behind the main window. It covers how the title is built from connection
 * facts and shortened to fit, whether a device arrival connects, touches only the title or is
 * ignored, and hit-testing of the work area. It also covers page index bounds, when a diagnostic
 * file is offered, when a command may run, and the device-not-found message text.
 */
#include "kestrix_manager/shell/FrameRules.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kxm;

TEST(FrameRules, TitleFollowsConnectionAndOfflineState) {
    // The second field of TitleFacts adds "(OFFLINE)", and the third and fourth choose between the
    // connected, updating and not-connected endings.
    struct Case {
        TitleFacts facts;
        const char* title;
    } cases[] = {
        {{"4.0.1", false, false, false, "", ""}, "Kestrix Manager 4.0.1 - Not connected"},
        {{"4.0.1", true, false, false, "V3", "X"}, "Kestrix Manager 4.0.1 (OFFLINE) - Not connected"},
        {{"4.0.1", false, true, true, "V3", "X"}, "Kestrix Manager 4.0.1 - Connected, updating..."},
        // Away in a reboot of the update: still the device being updated.
        {{"4.0.1", false, false, true, "", ""}, "Kestrix Manager 4.0.1 - Connected, updating..."},
        {{"4.0.1", true, true, false, "V3", "KX-1234"}, "Kestrix Manager 4.0.1 (OFFLINE) - Connected (V3, Serial: KX-1234)"},
        {{"4.0.1", false, true, false, "Unknown", ""}, "Kestrix Manager 4.0.1 - Connected (Unknown, Serial: )"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildWindowTitle(c.facts), c.title);
    EXPECT_EQ(ReleaseVersionText(), "4.0.1");
}

// Where the title bar has no room for the whole title, the state stays whole: the
// serial goes first, then the version.
TEST(FrameRules, TheTitleKeepsItsStateWhenItMustBeShort) {
    // The full connected title is 68 characters; dropping the serial leaves 48, and dropping the
    // version as well leaves 42.
    const TitleFacts offlineConnected{"4.0.1", true, true, false, "V3", "XAA0774565"};
    const TitleFacts offlineAlone{"4.0.1", true, false, false, "", ""};
    struct Case {
        TitleFacts facts;
        size_t room;  // characters
        // Room 10 fits no form, yet the shortest form is still returned. The offline-only title is
        // exactly 47 characters, so it keeps its version at 47 and loses it at 46.
        const char* title;
    } cases[] = {
        {offlineConnected, 68, "Kestrix Manager 4.0.1 (OFFLINE) - Connected (V3, Serial: XAA0774565)"},
        {offlineConnected, 67, "Kestrix Manager 4.0.1 (OFFLINE) - Connected (V3)"},
        {offlineConnected, 47, "Kestrix Manager (OFFLINE) - Connected (V3)"},
        {offlineConnected, 10, "Kestrix Manager (OFFLINE) - Connected (V3)"},
        {offlineAlone, 47, "Kestrix Manager 4.0.1 (OFFLINE) - Not connected"},
        {offlineAlone, 46, "Kestrix Manager (OFFLINE) - Not connected"},
    };
    // The second argument reports whether a candidate title fits, here by comparing its length
    // with the room.
    for (const auto& c : cases)
        EXPECT_EQ(BuildWindowTitle(c.facts, [&](const std::string& t) { return t.size() <= c.room; }), c.title)
            << c.room;
}

TEST(FrameRules, ArrivalConnectsOnlyWhenTheRulesAllow) {
    auto facts = [](double ms) {
        ArrivalFacts f;
        f.msSinceStartOrRemoval = ms;
        return f;
    };
    // The 5000 ms boundary is inclusive: 4999 ms since start or removal is ignored, and 5000
    // connects.
    EXPECT_EQ(DecideOnArrival(facts(4999)), ArrivalAction::Ignore);
    EXPECT_EQ(DecideOnArrival(facts(5000)), ArrivalAction::Connect);

    ArrivalFacts f = facts(6000);
    f.programUpdateBusy = true;
    // A running program update makes the arrival ignored outright, not just a title refresh.
    EXPECT_EQ(DecideOnArrival(f), ArrivalAction::Ignore);

    f = facts(6000);
    f.busy = true;
    EXPECT_EQ(DecideOnArrival(f), ArrivalAction::TitleOnly);
    f.updating = true;  // a firmware update's reboot reconnects even while busy
    EXPECT_EQ(DecideOnArrival(f), ArrivalAction::Connect);

    f = facts(6000);
    f.autoConnect = false;
    // With auto-connect off, only the title changes, unless a firmware update is waiting for the
    // device to come back.
    EXPECT_EQ(DecideOnArrival(f), ArrivalAction::TitleOnly);
    f.updating = true;
    EXPECT_EQ(DecideOnArrival(f), ArrivalAction::Connect);

    f = facts(6000);
    f.connected = true;
    // An arrival while already connected only refreshes the title.
    EXPECT_EQ(DecideOnArrival(f), ArrivalAction::TitleOnly);
}

TEST(FrameRules, WorkAreaHoldsItsLeftAndTopEdgesOnly) {
    const ScreenArea area{0, 0, 1280, 1024};
    EXPECT_TRUE(PointInArea(area, 0, 0));
    EXPECT_TRUE(PointInArea(area, 1279, 1023));
    // The area is half-open: a width of 1280 covers x from 0 to 1279, so x = 1280 and y = 1024
    // fall outside.
    EXPECT_FALSE(PointInArea(area, 1280, 10));
    EXPECT_FALSE(PointInArea(area, 10, 1024));
    EXPECT_FALSE(PointInArea(area, -1, 10));
    EXPECT_FALSE(PointInArea(area, 5000, 5000));
    // Here the left edge plus the width, INT_MAX - 10 + 100, passes INT_MAX. The point INT_MAX, 5
    // still counts as inside, and INT_MIN counts as outside.
    EXPECT_FALSE(PointInArea({INT_MAX - 10, 0, 100, 100}, INT_MIN, 5));
    EXPECT_TRUE(PointInArea({INT_MAX - 10, 0, 100, 100}, INT_MAX, 5));
}

TEST(FrameRules, PageIndexAndDiagnosticButton) {
    EXPECT_TRUE(IsPageIndex(0, 3));
    EXPECT_TRUE(IsPageIndex(2, 3));
    EXPECT_FALSE(IsPageIndex(3, 3));
    EXPECT_FALSE(IsPageIndex(-1, 3));
    EXPECT_FALSE(IsPageIndex(LONG_MIN, 3));
    // With a page count of 0, no index is valid, not even 0.
    EXPECT_FALSE(IsPageIndex(0, 0));

    // The offer needs a first value of at least 0x100 and a second value of exactly 0.
    EXPECT_TRUE(OffersDiagnosticFile(0x100, 0));
    EXPECT_TRUE(OffersDiagnosticFile(0x1F0, 0));
    EXPECT_FALSE(OffersDiagnosticFile(0x0FF, 0));
    EXPECT_FALSE(OffersDiagnosticFile(0x100, 1));
    EXPECT_FALSE(OffersDiagnosticFile(0x100, 2));
}

// A shortcut or tool runs only what the window shows as available: its tool, or its
// page and the page's control of that id (a page command without a control of its own
// needs only the page).
TEST(FrameRules, CommandRunsOnlyWhereItsToolOrPageAndControlAreEnabled) {
    struct Case {
        const char* what;
        CommandFacts facts;
        bool runs;
    };
    const Case cases[] = {
        {"enabled tool", {true, true, false, false, false}, true},
        {"disabled tool", {true, false, true, true, true}, false},
        {"page command without a control", {false, false, true, false, false}, true},
        {"page command of an enabled control", {false, false, true, true, true}, true},
        {"page command of a disabled control", {false, false, true, true, false}, false},
        {"command of a disabled page", {false, false, false, true, true}, false},
        {"command of a disabled page without a control", {false, false, false, false, false}, false},
    };
    // The case name is streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ(CommandMayRun(c.facts), c.runs) << c.what;
}

TEST(FrameRules, NotFoundMessage) {
    EXPECT_EQ(DeviceNotFoundMessage(),
              "Unable to find Kestrix.\n\nIf your Kestrix is set to an Tethra USB mode, change it to 'Morvane / "
              "Kestrix Manager' mode under the 'Settings' -> 'USB Mode' menu.\n\nIf connection problems persist, "
              "verify that the USB cable is working and that your Kestrix is on the main menu.");
}
