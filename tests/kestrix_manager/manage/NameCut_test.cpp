// Where a name too long for its column is cut: its shared start and end with the list's
// other names counted in whole characters, and the cut nearest to an even split that no
// other name could read as.
#include "kestrix_manager/manage/NameCut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using manage::NameNeighbours;
using manage::SharedEndsOf;

TEST(NameCut, SharedEndsCountWholeCharacters) {
    struct Case {
        const char* name;
        const char* other;
        size_t start, end;
    } cases[] = {
        {"Stage1_91oct_v3.ptm", "Stage1_93oct_v3.ptm", 8, 10},
        {"abc.ptm", "xyz.bin", 0, 0},
        {"Stage1.ptm", "Stage1.ptm.bak", 10, 0},
        // é (C3 A9) and è (C3 A8) share a byte, not a character.
        {"caf\xC3\xA9_1.ptm", "caf\xC3\xA8_1.ptm", 3, 6},
        {"\xC3\xA9t\xC3\xA9.ptm", "x\xC3\xA9t\xC3\xA9.ptm", 0, 7},
        // Compared eight bytes at a time: a character across the eighth byte, and ends
        // longer than eight bytes.
        {"abcdefg\xC3\xA9_tail_same", "abcdefg\xC3\xA8_tail_same", 7, 10},
        {"Sim_Roadster_2.0T_Revised_A_tail.ptm", "Sim_Roadster_2.0T_Revised_B_tail.ptm", 26, 9},
    };
    for (const auto& c : cases) {
        const auto shared = SharedEndsOf(c.name, c.other);
        EXPECT_EQ(shared.start, c.start) << c.name << " / " << c.other;
        EXPECT_EQ(shared.end, c.end) << c.name << " / " << c.other;
    }
}

TEST(NameCut, TheCutNearestAnEvenSplitThatNoOtherNameShares) {
    // "Stage1_91oct_v3.ptm" (19) beside "Stage1_93oct_v3.ptm": a cut reads apart when it
    // keeps 9 of the start or 11 of the end.
    NameNeighbours stage(19);
    stage.add(SharedEndsOf("Stage1_91oct_v3.ptm", "Stage1_93oct_v3.ptm"));
    EXPECT_EQ(stage.distinctHead(12), 9u);   // "Stage1_91…ptm", not the even "Stage1…v3.ptm"
    EXPECT_EQ(stage.distinctHead(16), 9u);   // the nearest to the even 8
    EXPECT_EQ(stage.distinctHead(11), 9u);   // nearer than keeping the 11 of the end alone
    EXPECT_EQ(stage.distinctHead(9), 9u);    // "Stage1_91…"
    EXPECT_FALSE(stage.distinctHead(8));     // every cut of 8 reads like the other
    EXPECT_EQ(stage.longestSharedStart(), 8u);  // where it leaves the other: "1" against "3"

    // Alone, or beside names that share little, the cut is the even one.
    NameNeighbours alone(19);
    EXPECT_EQ(alone.distinctHead(12), 6u);
    EXPECT_EQ(alone.longestSharedStart(), 0u);
    alone.add({2, 3});
    EXPECT_EQ(alone.distinctHead(13), 7u);
}

} // namespace
