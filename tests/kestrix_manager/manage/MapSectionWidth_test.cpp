// The main window's width as the map section comes and goes, within the work area.
#include "kestrix_manager/manage/MapSectionWidth.h"

#include <gtest/gtest.h>

namespace {

TEST(MapSectionWidth, DoublesAndHalvesWithinTheWorkArea) {
    struct Case {
        int width, maxWidth, widened, narrowed;
    } cases[] = {
        {500, 1270, 1000, 500},    // room enough: doubled, then halved
        {801, 1920, 1602, 801},
        {1100, 1270, 1270, 1100},  // cut at the work area; going back gives the old width
        {1270, 1270, 1270, 1270},
        {1500, 1270, 1500, 1500},  // already wider than the area: not made wider, nor cut
        {0, 1270, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        manage::MapSectionWidth width;
        const int widened = width.Widen(c.width, c.maxWidth);
        EXPECT_EQ(widened, c.widened);
        EXPECT_EQ(width.Narrow(widened), c.narrowed);
    }
}

TEST(MapSectionWidth, AWidthChangedInBetweenIsHalved) {
    manage::MapSectionWidth width;
    ASSERT_EQ(width.Widen(1100, 1270), 1270);
    EXPECT_EQ(width.Narrow(1201), 600);  // the user resized the window meanwhile
    EXPECT_EQ(width.Narrow(1270), 635);  // the cut is undone once only
    ASSERT_EQ(width.Widen(600, 1270), 1200);
    EXPECT_EQ(width.Narrow(1200), 600);
}

TEST(MapSectionWidth, TheWindowStaysInsideTheArea) {
    struct Case {
        int x, width, areaX, areaWidth, expected;
    } cases[] = {
        {100, 1000, 0, 1280, 100},   // fits where it is
        {600, 1000, 0, 1280, 280},   // moved left by what sticks out
        {600, 1400, 0, 1280, 0},     // wider than the area: its left edge at the area's
        {2000, 600, 1280, 1024, 1704},  // a second display to the right
        {-50, 600, 0, 1280, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manage::KeepInsideArea(c.x, c.width, c.areaX, c.areaWidth), c.expected) << c.x << " " << c.width;
}

} // namespace
