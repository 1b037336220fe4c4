/*
 * Checks the progress window's placement over a main window of 800 by 601. Its width becomes 786,
 * it is offset 7 pixels from the left, and it is centred vertically with halves rounded toward
 * zero: 601 / 2 = 300 and 77 / 2 = 38.
 */
#include "kestrix_manager/shell/ProgressPlacement.h"

#include <gtest/gtest.h>

TEST(PlaceProgressWindow, SevenInFourteenNarrowerAndCentredRoundingTowardZero) {
    kxm::ScreenRect main{100, 50, 800, 601};
    EXPECT_EQ(kxm::ProgressWindowWidth(main), 786);
    kxm::ScreenRect at = kxm::PlaceProgressWindow(main, 786, 77);
    EXPECT_EQ(at.x, 107);
    EXPECT_EQ(at.y, 50 + 300 - 38);
    EXPECT_EQ(at.width, 786);
    EXPECT_EQ(at.height, 77);
}
