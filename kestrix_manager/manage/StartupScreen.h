#pragma once
// The Kestrix's startup screen: a raw file of 16-bit pixels (5 bits red, 6 green, 5 blue,
// low byte first), rows from the top, that the device shows while it starts. The rules
// of making one from a picture, without the toolkit: fitting the picture to the screen,
// the pixel conversion, the file and the texts the user sees.
#include "kestrix_manager/manage/PictureFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char STARTUP_SCREEN_FILE_NAME[] = "startup_screen.fb";

// The device takes a custom startup screen when this bit of its feature word is set.
inline constexpr std::uint32_t kStartupScreenFeatureBit = 0x80;

struct ScreenFit {
    int offsetX = 0;
    int offsetY = 0;
    float scale = 1.0f;
};

// The scale that fits the image whole on the screen (the smaller of the two ratios) and
// the offset that centres it, in single precision, offsets truncated toward zero.
ScreenFit FitImageToScreen(int targetWidth, int targetHeight, int imageWidth, int imageHeight);

// The image's size at `scale`, truncated, each side at least one pixel (a 1 x 10000
// picture must not scale to nothing).
void ScaledImageSize(int imageWidth, int imageHeight, float scale, int& width, int& height);

// The picture fitted whole (FitImageToScreen, ScaledImageSize, ScalePicture) and centred
// on a black canvas of `width` x `height`, parts outside cut off. Empty for a picture
// without pixels, a screen of no size, or when cancelled.
manage::RgbPicture MakeStartupScreenCanvas(const manage::RgbPicture& picture, int width, int height,
                                           const std::function<bool()>& cancelled = nullptr);

// The device's pixels of `width` x `height` RGB triples (no alpha), into `buffer`,
// resized to width x height x 2 bytes.
void ImageToRgb565(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& buffer);

// Writes the bytes as the file at `path` (created or truncated); false when the file
// cannot be made or not all bytes are written, and then no file is left.
bool WriteStartupScreenFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// What the user is told after a conversion; `resized` adds the note on the best size.
std::string StartupScreenConvertedText(bool resized, int targetWidth, int targetHeight);
