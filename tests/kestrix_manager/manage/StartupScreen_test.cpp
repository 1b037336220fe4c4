// The startup screen's rules: fitting a picture to the 240 x 320 screen in single
// precision, the 16-bit pixels, the file and the texts.
#include "kestrix_manager/manage/StartupScreen.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(StartupScreen, FitsPicturesToTheScreen) {
    const struct {
        int w, h;
        int scaledW, scaledH;
        int x, y;
    } cases[] = {
        {240, 320, 240, 320, 0, 0},  {320, 240, 240, 180, 0, 70}, {480, 640, 240, 320, 0, 0},
        {1920, 1080, 240, 135, 0, 92}, {1000, 1000, 240, 240, 0, 40},
        {100, 100, 240, 240, 0, 39},  // the float scale is just above 2.4
        {333, 777, 137, 320, 51, 0},  {3, 3, 240, 240, 0, 40},
        {1, 10000, 1, 320, 119, 0},   // would scale to no column at all
        {10000, 1, 240, 1, 0, 159},
    };
    // FitImageToScreen takes the screen width before its height; ScaledImageSize returns its sizes
    // through the two references.
    for (const auto& k : cases) {
        const ScreenFit fit = FitImageToScreen(240, 320, k.w, k.h);
        int w = 0, h = 0;
        ScaledImageSize(k.w, k.h, fit.scale, w, h);
        // The source size is streamed into each message so that a failure names its row.
        EXPECT_EQ(w, k.scaledW) << k.w << "x" << k.h;
        EXPECT_EQ(h, k.scaledH) << k.w << "x" << k.h;
        EXPECT_EQ(fit.offsetX, k.x) << k.w << "x" << k.h;
        EXPECT_EQ(fit.offsetY, k.y) << k.w << "x" << k.h;
    }
}

// Pure red becomes 0xF800 and is stored as 0x00, 0xF8; pure green becomes 0x07E0, stored as 0xE0,
// 0x07.
TEST(StartupScreen, PixelsAreFiveSixFiveLowByteFirstRowByRow) {
    const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0x87, 0x43, 0x21};
    // The output starts with three stale bytes to show that the call replaces its contents rather
    // than appending to them.
    std::vector<std::uint8_t> out{9, 9, 9};
    ImageToRgb565(rgb, 3, 2, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00,
                                              // 0x80 << 8 | 0x40 << 3 | 0x21 >> 3 = 0x8204
                                              0x04, 0x82}));
    // A zero width yields no bytes at all, whatever the height.
    ImageToRgb565(rgb, 0, 5, out);
    EXPECT_TRUE(out.empty());
}

TEST(StartupScreen, FileIsWrittenWholeOrNotAtAll) {
    kxtest::TempDir dir;
    const std::vector<std::uint8_t> bytes(240 * 320 * 2, 0xAB);
    const auto path = (dir / "startup_screen.fb").string();
    // The file already holds shorter text, so the check shows it is fully replaced.
    dir.write("startup_screen.fb", "older and longer than nothing");
    ASSERT_TRUE(WriteStartupScreenFile(path, bytes));
    EXPECT_EQ(kxtest::TempDir::read(path), std::string(bytes.begin(), bytes.end()));
    // A path whose parent folder does not exist, and an empty path, both make the write report
    // failure.
    EXPECT_FALSE(WriteStartupScreenFile((dir / "missing" / "x.fb").string(), bytes));
    EXPECT_FALSE(WriteStartupScreenFile("", bytes));
}

TEST(StartupScreen, TheNoteOnTheSizeComesOnlyWhenResized) {
    const std::string plain = StartupScreenConvertedText(false, 240, 320);
    EXPECT_EQ(plain,
              "The image has been converted for the Kestrix and will now be used at startup.\n\nTo restore the default "
              "vehicle startup screen, delete startup_screen.fb in the Kestrix Manager \"All Files\" or \"Images\" "
              "listing, or select \"Reset to Defaults\" from the Setup menu on the Kestrix.");
    // The note follows the plain text after three line breaks, and it appears only when the
    // resized flag is true.
    EXPECT_EQ(StartupScreenConvertedText(true, 240, 320),
              plain +
                  "\n\n\nNote: The image is not the optimal size for the Kestrix screen and has been resized to fit. "
                  "For best results, please use an image that is 240 pixels wide and 320 pixels tall.");
}

} // namespace
