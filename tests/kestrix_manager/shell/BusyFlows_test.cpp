#include "kestrix_manager/shell/BusyFlows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace BusyFlows_test {

using namespace kxm;

// Flows that hold the window busy at once, ending in either order: the window stays
// busy until every one has ended, and shows the text of the flow that began last among
// those left. Two flows each with a token of their own, and one on the plain path
// (token 0: busy events posted without a token).
TEST(BusyFlows, EachFlowIsReleasedOnlyByItsOwnEnd) {
    const int a = NewBusyToken(), b = NewBusyToken(), plain = 0;
    struct Step {
        bool begin;
        int token;
        bool busyAfter;
        std::string shown;  // the text shown after the step
    };
    const std::vector<std::pair<std::string, std::vector<Step>>> runs = {
        {"the first to begin ends first",
         {{true, a, true, "a"}, {true, b, true, "b"}, {false, a, true, "b"}, {false, b, false, ""}}},
        {"the last to begin ends first",
         {{true, a, true, "a"}, {true, b, true, "b"}, {false, b, true, "a"}, {false, a, false, ""}}},
        {"a flow's end leaves the plain path's begin",
         {{true, plain, true, "plain"}, {true, a, true, "a"}, {false, a, true, "plain"}, {false, plain, false, ""}}},
        {"the plain path's end leaves a flow's begin",
         {{true, a, true, "a"}, {true, plain, true, "plain"}, {false, plain, true, "a"}, {false, a, false, ""}}},
        {"a flow that begins again (a new text) ends once",
         {{true, a, true, "a"}, {true, b, true, "b"}, {true, a, true, "a"}, {false, a, true, "b"}, {false, b, false, ""}}},
        {"an end that holds nothing releases nothing",
         {{true, a, true, "a"}, {false, b, true, "a"}, {false, a, false, ""}, {false, a, false, ""}}},
    };
    for (const auto& [name, steps] : runs) {
        BusyFlows flows;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            const bool wasBusy = flows.busy();
            const std::string text = s.token == a ? "a" : s.token == b ? "b" : "plain";
            const bool result = s.begin ? flows.begin(s.token, text) : flows.end(s.token);
            EXPECT_EQ(flows.busy(), s.busyAfter) << name << ", step " << i;
            EXPECT_EQ(result, s.begin ? !wasBusy : !s.busyAfter) << name << ", step " << i;
            EXPECT_EQ(flows.latestText(), s.shown) << name << ", step " << i;
        }
    }
}

// A flow's begins share one token, its end hands that token back once, and its next run
// and every other flow hold tokens of their own.
TEST(BusyFlows, AHoldKeepsOneTokenFromItsFirstBeginToItsEnd) {
    BusyHold first, second;
    EXPECT_EQ(first.end(), 0) << "nothing begun, nothing to end";
    const int token = first.begin();
    EXPECT_NE(token, 0);
    EXPECT_EQ(first.begin(), token);
    const int other = second.begin();
    EXPECT_NE(other, token);
    EXPECT_EQ(first.end(), token);
    EXPECT_EQ(first.end(), 0);
    const int next = first.begin();
    EXPECT_NE(next, token);
    EXPECT_NE(next, other);
    std::set<int> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(NewBusyToken()).second);
    EXPECT_EQ(seen.count(0), 0u);
}

// The window shows the flow begun last: its progress text and its Cancel only; another
// flow's text waits for it to be shown again, and a Cancel pressed names the flow shown.
TEST(BusyFlows, TheFlowShownOwnsTheTextAndTheCancel) {
    const int a = NewBusyToken(), b = NewBusyToken();
    BusyFlows flows;
    flows.begin(a, "copying");
    flows.offerCancel(a, true);
    EXPECT_TRUE(flows.cancelShown());
    flows.begin(b, "listing");
    EXPECT_FALSE(flows.cancelShown()) << "the listing offers none";
    EXPECT_EQ(flows.pressCancel(), 0) << "nothing to press";
    EXPECT_FALSE(flows.progress(a, "copying 2 of 3")) << "not shown";
    EXPECT_FALSE(flows.progress(0, "no flow's")) << "a text of no flow lands on none";
    EXPECT_EQ(flows.latestText(), "listing");
    EXPECT_TRUE(flows.progress(b, "listing maps"));
    EXPECT_EQ(flows.latestText(), "listing maps");
    flows.end(b);
    EXPECT_TRUE(flows.cancelShown());
    EXPECT_EQ(flows.latestText(), "copying 2 of 3");
    EXPECT_EQ(flows.shownToken(), a);
    EXPECT_EQ(flows.pressCancel(), a);
    EXPECT_TRUE(flows.cancelPressed());
    EXPECT_EQ(flows.pressCancel(), 0) << "one press, one request";
    flows.begin(a, "cancelling");
    EXPECT_TRUE(flows.cancelPressed()) << "a new text of the same flow";
    flows.offerCancel(a, true);
    EXPECT_FALSE(flows.cancelPressed()) << "offered anew";
    EXPECT_FALSE(flows.progress(NewBusyToken(), "a flow that has ended"));
}

// A Cancel reaches the run of the flow it names through its hold; its next run starts
// without it, and a Cancel that names no held run marks nothing.
TEST(BusyFlows, ACancelMarksTheRunOfItsTokenOnly) {
    BusyHold copy, send, other;
    const int c = copy.begin(), s = send.begin();
    other.begin();
    EXPECT_TRUE(CancelBusyFlow(s));
    EXPECT_TRUE(send.cancelRequested());
    EXPECT_TRUE(send.cancelFlag().load());
    EXPECT_FALSE(copy.cancelRequested());
    EXPECT_FALSE(other.cancelRequested());
    EXPECT_FALSE(CancelBusyFlow(0)) << "the plain path holds nothing to mark";
    EXPECT_FALSE(copy.cancelRequested());
    EXPECT_FALSE(other.cancelRequested());
    send.end();
    EXPECT_FALSE(CancelBusyFlow(s)) << "an ended run";
    send.begin();
    EXPECT_FALSE(send.cancelRequested()) << "a new run";
    EXPECT_TRUE(CancelBusyFlow(c));
    EXPECT_TRUE(copy.cancelRequested());
    copy.end();
    send.end();
    // The window going marks every run held then.
    CancelAllBusyFlows();
    EXPECT_TRUE(other.cancelRequested());
    EXPECT_FALSE(send.cancelRequested()) << "a run ended before";
    other.end();
}

}  // namespace BusyFlows_test
