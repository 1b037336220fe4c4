// The device list's selection as ranges: what the user's gestures make of it, and a
// range staying one range however many rows it holds; the row a typed character goes to.
#include "kestrix_manager/manage/RowSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using manage::RowSelection;
using Ranges = std::vector<RowSelection::Range>;

// One gesture: a plain click (or key), Ctrl+click, Shift, Ctrl+Shift, or all.
enum class Gesture { Only, Toggle, Extend, ExtendKeep, All };

struct Step {
    Gesture gesture;
    long row;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    Ranges ranges;  // after the steps, over 10 rows
    long anchor;
};

TEST(RowSelection, GesturesMakeTheRangesTheUserSees) {
    const std::vector<Case> cases = {
        {"a click selects the row alone", {{Gesture::Only, 3}, {Gesture::Only, 5}}, {{5, 6}}, 5},
        {"Shift extends from the anchor, both ways", {{Gesture::Only, 4}, {Gesture::Extend, 7}}, {{4, 8}}, 4},
        {"Shift back past the anchor", {{Gesture::Only, 4}, {Gesture::Extend, 7}, {Gesture::Extend, 1}}, {{1, 5}}, 4},
        {"Shift without an anchor selects the row", {{Gesture::Extend, 6}}, {{6, 7}}, 6},
        {"Ctrl adds rows and their ranges merge",
         {{Gesture::Only, 2}, {Gesture::Toggle, 4}, {Gesture::Toggle, 3}},
         {{2, 5}},
         3},
        {"Ctrl takes a row out of a range", {{Gesture::Only, 0}, {Gesture::Extend, 9}, {Gesture::Toggle, 5}},
         {{0, 5}, {6, 10}}, 5},
        {"Ctrl+Shift adds a range to the rest",
         {{Gesture::Only, 0}, {Gesture::Toggle, 6}, {Gesture::ExtendKeep, 8}},
         {{0, 1}, {6, 9}},
         6},
        {"Shift alone drops the rest", {{Gesture::Only, 0}, {Gesture::Toggle, 6}, {Gesture::Extend, 8}}, {{6, 9}}, 6},
        {"rows outside the list change nothing", {{Gesture::Only, 2}, {Gesture::Only, 10}, {Gesture::Toggle, -1}},
         {}, 2},
        {"all", {{Gesture::Only, 2}, {Gesture::All, 0}}, {{0, 10}}, 2},
    };
    for (const Case& c : cases) {
        RowSelection selection;
        selection.Reset(10);
        for (const Step& step : c.steps) {
            switch (step.gesture) {
            case Gesture::Only:
                selection.SelectOnly(step.row);
                break;
            case Gesture::Toggle:
                selection.Toggle(step.row);
                break;
            case Gesture::Extend:
                selection.ExtendTo(step.row, false);
                break;
            case Gesture::ExtendKeep:
                selection.ExtendTo(step.row, true);
                break;
            case Gesture::All:
                selection.SelectAll();
                break;
            }
        }
        EXPECT_EQ(selection.Ranges(), c.ranges) << c.name;
        EXPECT_EQ(selection.Anchor(), c.anchor) << c.name;
        long count = 0;
        for (long row = 0; row < 10; ++row) {
            bool inRange = false;
            for (const auto& [first, end] : c.ranges)
                inRange = inRange || (row >= first && row < end);
            EXPECT_EQ(selection.Contains(row), inRange) << c.name << ", row " << row;
            count += inRange;
        }
        EXPECT_EQ(selection.Count(), count) << c.name;
        EXPECT_EQ(selection.First(), c.ranges.empty() ? -1 : c.ranges.front().first) << c.name;
    }
}

// Put back on rows from marks, 100,000 marked rows in a run are one range, and the marks
// that alternate are as many ranges as runs; the anchor goes with its row.
TEST(RowSelection, AssignedRowsBecomeOneRangePerRun) {
    RowSelection selection;
    selection.Assign(100000, [](long) { return true; }, 70000);
    EXPECT_EQ(selection.Ranges(), (Ranges{{0, 100000}}));
    EXPECT_EQ(selection.Count(), 100000);
    EXPECT_EQ(selection.Anchor(), 70000);
    selection.ExtendTo(99999, false);
    EXPECT_EQ(selection.Ranges(), (Ranges{{70000, 100000}}));

    selection.Assign(7, [](long row) { return row % 3 != 1; }, 9);
    EXPECT_EQ(selection.Ranges(), (Ranges{{0, 1}, {2, 4}, {5, 7}}));
    EXPECT_EQ(selection.Anchor(), -1);
    selection.Assign(0, [](long) { return true; });
    EXPECT_TRUE(selection.Empty());
}

// The next row whose name starts with the typed character: after the current row, around
// the end, letter case aside for ASCII letters, a whole UTF-8 character compared;
// empty and broken names never match.
TEST(RowSelection, TheNextRowStartingWithATypedCharacter) {
    const std::vector<std::string> names = {"alpha", "Beta", "", "beta2", "\xC3\xA9t\xC3\xA9", "\xC3", "\xC3\x89t"};
    auto name = [&](long row) { return std::string_view(names[static_cast<size_t>(row)]); };
    const long count = static_cast<long>(names.size());
    struct Case {
        long current;
        char32_t typed;
        long expected;
    } cases[] = {
        {-1, 'a', 0}, {-1, 'b', 1},  {1, 'b', 3},     {3, 'B', 1},      {0, 'a', 0},  // itself, around the end
        {0, 'z', -1}, {0, 0xE9, 4},  {4, 0xE9, 4},    {0, 0xC9, 6},     {0, 0xC3, -1},
        {99, 'a', 0},  // a current row past the end: from the first
    };
    for (const auto& c : cases)
        EXPECT_EQ(manage::NextRowStartingWith(count, c.current, c.typed, name), c.expected)
            << "from " << c.current << ", typed U+" << std::hex << static_cast<unsigned>(c.typed);
    EXPECT_EQ(manage::NextRowStartingWith(0, -1, 'a', name), -1);
}

} // namespace
