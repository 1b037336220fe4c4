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

}  // namespace BusyFlows_test
