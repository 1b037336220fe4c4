/*
 * Checks that a KXMXPMBitmap built from XPM rows and a mask colour makes only pixels of exactly
 * that colour transparent, that a plain wxBitmap copy keeps the mask after the original is
 * destroyed, and that each of the four tool images is 24 by 24 with transparent corners.
 */
#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMXPMBitmap.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/image.h>

namespace {

// 3 by 1: exact magenta, near magenta, green.
const char* const kThree[] = {"3 1 3 1", "m c #ff00ff", "n c #fe00ff", "g c #00ff00", "mng"};

using BitmapTest = kxtest::GuiTest;

TEST_F(BitmapTest, OnlyTheExactMaskColourIsTransparent) {
    KXMXPMBitmap bitmap(kThree, wxColour("#FF00FF"));
    ASSERT_TRUE(bitmap.IsOk());
    ASSERT_NE(bitmap.GetMask(), nullptr);
    wxImage image = bitmap.ConvertToImage();
    EXPECT_TRUE(image.IsTransparent(0, 0));
    EXPECT_FALSE(image.IsTransparent(1, 0));
    EXPECT_FALSE(image.IsTransparent(2, 0));
    // The near-magenta pixel keeps its own red of 0xfe, so a colour one step off the mask colour
    // is neither masked nor changed.
    EXPECT_EQ(image.GetRed(1, 0), 0xfe);
    EXPECT_EQ(image.GetGreen(2, 0), 0xff);
}

TEST_F(BitmapTest, ACopyOutlivesTheOriginal) {
    wxBitmap copy;
    {
        KXMXPMBitmap original(kThree, wxColour("#FF00FF"));
        // The copy is checked after the KXMXPMBitmap's destructor has run at the end of this
        // scope.
        copy = original;
    }
    ASSERT_TRUE(copy.IsOk());
    ASSERT_NE(copy.GetMask(), nullptr);
    EXPECT_TRUE(copy.ConvertToImage().IsTransparent(0, 0));
}

TEST_F(BitmapTest, TheShellsToolImagesAre24By24OnATransparentBackground) {
    for (auto image : {ConnectToolImage(), EjectToolImage(), DeviceInfoToolImage(), OptionsToolImage()}) {
        // The XPM header gives width 24, height 24, 256 colours and 2 characters per pixel.
        EXPECT_STREQ(image[0], "    24    24      256            2");
        KXMXPMBitmap bitmap(image, wxColour("#FF00FF"));
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetWidth(), 24);
        EXPECT_EQ(bitmap.GetHeight(), 24);
        wxImage pixels = bitmap.ConvertToImage();
        EXPECT_TRUE(pixels.IsTransparent(0, 0));
        EXPECT_TRUE(pixels.IsTransparent(23, 23));
        int opaque = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                opaque += pixels.IsTransparent(x, y) ? 0 : 1;
        // More than 60 of the 576 pixels must be opaque, so an image masked almost entirely fails.
        EXPECT_GT(opaque, 60);
    }
}

} // namespace
