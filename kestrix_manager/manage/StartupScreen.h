#pragma once
// The Kestrix's startup screen: a raw file of 16-bit pixels (5 bits red, 6 green, 5 blue,
// low byte first), rows from the top, that the device shows while it starts. The rules
// of making one from a picture, without the toolkit: fitting the picture to the screen,
// the pixel conversion, the file and the texts the user sees.
#include "kestrix_manager/manage/PictureFile.h"

#include <cstdint>
#include <functional>
#include <memory>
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

// A picture made into the startup screen as a reader hands its rows: fitted whole
// (FitImageToScreen, ScaledImageSize, made smaller or larger as ScalePicture makes it)
// and centred on a black canvas of `width` x `height`, parts outside cut off. It keeps
// the screen's pixels, not the picture's.
class StartupScreenRows : public manage::PictureRows {
public:
    StartupScreenRows(int width, int height);
    ~StartupScreenRows() override;
    void begin(int width, int height) override;
    void row(int y, const std::uint8_t* rgb) override;
    void sameRows(int y, int count, const std::uint8_t* rgb) override;
    void pixels(int y, int x, int step, int count, const std::uint8_t* rgb) override;
    // The canvas once every row is in; empty before begin, for a screen of no size, or
    // when cancelled.
    manage::RgbPicture canvas(const std::function<bool()>& cancelled = nullptr) const;
    // Whether the picture was not the screen's size.
    bool resized() const { return resized_; }

private:
    int width_;
    int height_;
    ScreenFit fit_;
    bool resized_ = false;
    std::unique_ptr<manage::ScaledRows> scaled_;
};

struct StartupScreenPicture {
    manage::PictureRead read = manage::PictureRead::NotAPicture;
    manage::RgbPicture canvas;  // the screen, when read
    bool resized = false;       // the picture was not the screen's size
};

// The picture at `path` read into the screen of `width` x `height` (ReadPictureFile,
// StartupScreenRows). `progress` hears the share of the rows read; `cancelled` is
// asked throughout: cancelled, nothing is kept.
StartupScreenPicture ReadStartupScreenPicture(const std::string& path, int width, int height,
                                              const std::function<void(int percent)>& progress,
                                              const std::function<bool()>& cancelled);

// The device's pixels of `width` x `height` RGB triples (no alpha), into `buffer`,
// resized to width x height x 2 bytes.
void ImageToRgb565(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& buffer);

// Writes the bytes as the file at `path` (created or truncated); false when the file
// cannot be made or not all bytes are written, and then no file is left.
bool WriteStartupScreenFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// What the user is told after a conversion; `resized` adds the note on the best size.
std::string StartupScreenConvertedText(bool resized, int targetWidth, int targetHeight);

// What the user is told of a picture larger than the reader takes, with the largest it takes.
std::string StartupScreenTooLargeText();
