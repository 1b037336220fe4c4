/*
 * Turns a picture into the device's startup screen and writes it out. While a reader hands in
 * rows, StartupScreenRows feeds them to a ScaledRows sized by FitImageToScreen, and once every row
 * is in it pastes the result, centred, on a black canvas. begin must come before any rows, because
 * until it runs every row call does nothing and canvas stays empty. ReadStartupScreenPicture runs
 * this order from start to finish. ImageToRgb565 and WriteStartupScreenFile then give the file's
 * bytes, and the last two functions build the texts the user sees.
 */
#include "kestrix_manager/manage/StartupScreen.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

// A picture already the screen's size keeps scale 1 and no offset. For example, 480 x 480 fitted
// to 240 x 320 takes the ratios 0.5 and 0.667, so the scale is 0.5, offsetX is 0 and offsetY is
// (320 - 240) / 2 = 40.
ScreenFit FitImageToScreen(int targetWidth, int targetHeight, int imageWidth, int imageHeight) {
    ScreenFit fit;
    if (imageWidth == targetWidth && imageHeight == targetHeight)
        return fit;
    const float widthRatio = static_cast<float>(targetWidth) / static_cast<float>(imageWidth);
    const float heightRatio = static_cast<float>(targetHeight) / static_cast<float>(imageHeight);
    fit.scale = std::min(widthRatio, heightRatio);
    fit.offsetX = static_cast<int>((static_cast<float>(targetWidth) - static_cast<float>(imageWidth) * fit.scale) * 0.5f);
    fit.offsetY =
        static_cast<int>((static_cast<float>(targetHeight) - static_cast<float>(imageHeight) * fit.scale) * 0.5f);
    return fit;
}

void ScaledImageSize(int imageWidth, int imageHeight, float scale, int& width, int& height) {
    // For example, a 1 x 10000 picture on 240 x 320 gets scale 0.032. Its width truncates to 0 and
    // is raised to 1, while its height becomes 320.
    width = std::max(1, static_cast<int>(static_cast<float>(imageWidth) * scale));
    height = std::max(1, static_cast<int>(static_cast<float>(imageHeight) * scale));
}

StartupScreenRows::StartupScreenRows(int width, int height) : width_(width), height_(height) {}

StartupScreenRows::~StartupScreenRows() = default;

void StartupScreenRows::begin(int width, int height) {
    // The scaler is dropped first, so a begin that fails its size check leaves no scaler from an
    // earlier picture. The row calls then do nothing, and canvas comes back empty.
    scaled_.reset();
    if (width <= 0 || height <= 0 || width_ <= 0 || height_ <= 0)
        return;
    // The sizes are checked before this line, so a zero-sized picture never reaches
    // FitImageToScreen's division.
    resized_ = width != width_ || height != height_;
    fit_ = FitImageToScreen(width_, height_, width, height);
    int scaledWidth = 0;
    int scaledHeight = 0;
    ScaledImageSize(width, height, fit_.scale, scaledWidth, scaledHeight);
    scaled_ = std::make_unique<manage::ScaledRows>(scaledWidth, scaledHeight);
    scaled_->begin(width, height);
}

void StartupScreenRows::row(int y, const std::uint8_t* rgb) {
    if (scaled_)
        scaled_->row(y, rgb);
}

void StartupScreenRows::sameRows(int y, int count, const std::uint8_t* rgb) {
    if (scaled_)
        scaled_->sameRows(y, count, rgb);
}

void StartupScreenRows::pixels(int y, int x, int step, int count, const std::uint8_t* rgb) {
    if (scaled_)
        scaled_->pixels(y, x, step, count, rgb);
}

manage::RgbPicture StartupScreenRows::canvas(const std::function<bool()>& cancelled) const {
    manage::RgbPicture canvas;
    if (!scaled_)
        return canvas;
    // An empty scaled result, for example after a cancel, gives an empty canvas rather than a
    // black screen.
    const manage::RgbPicture scaled = scaled_->result(cancelled);
    if (scaled.rgb.empty())
        return canvas;
    canvas.width = width_;
    canvas.height = height_;
    canvas.rgb.assign(static_cast<size_t>(width_) * height_ * 3, 0);
    for (int y = 0; y < scaled.height; ++y) {
        const int to = y + fit_.offsetY;
        if (to < 0 || to >= height_)
            continue;
        // These bounds clip the scaled columns to the canvas width. With offsetX 0 and a scaled
        // width of 240, columns 0 to 240 are copied whole. Rows outside the canvas were already
        // skipped above.
        const int fromX = std::max(0, -fit_.offsetX);
        const int toX = std::min(scaled.width, width_ - fit_.offsetX);
        if (fromX >= toX)
            continue;
        std::copy(scaled.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * scaled.width + fromX) * 3,
                  scaled.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * scaled.width + toX) * 3,
                  canvas.rgb.begin() + (static_cast<std::ptrdiff_t>(to) * width_ + fromX + fit_.offsetX) * 3);
    }
    return canvas;
}

StartupScreenPicture ReadStartupScreenPicture(const std::string& path, int width, int height,
                                              const std::function<void(int percent)>& progress,
                                              const std::function<bool()>& cancelled) {
    StartupScreenPicture picture;
    StartupScreenRows screen(width, height);
    picture.read = manage::ReadPictureFile(path, screen, progress, cancelled);
    if (picture.read != manage::PictureRead::Read)
        return picture;
    // The same cancel check is passed on, so pasting a large result can also stop.
    picture.canvas = screen.canvas(cancelled);
    picture.resized = screen.resized();
    // Only a cancel leaves a picture read without its screen.
    if (picture.canvas.rgb.empty())
        picture.read = manage::PictureRead::Cancelled;
    return picture;
}

void ImageToRgb565(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& buffer) {
    // A negative side counts as zero, which gives an empty buffer and reads no input.
    const size_t pixels = static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height));
    buffer.resize(pixels * 2);
    std::uint8_t* out = buffer.data();
    for (size_t i = 0; i < pixels; ++i, rgb += 3) {
        // The top 5 bits of red go to bits 15 to 11, the top 6 bits of green to bits 10 to 5, and
        // the top 5 bits of blue to bits 4 to 0. Pure red (255, 0, 0) becomes 0xF800 and is stored
        // as 0x00 then 0xF8.
        const unsigned v = ((rgb[0] & 0xF8u) << 8) | ((rgb[1] & 0xFCu) << 3) | (rgb[2] >> 3);
        *out++ = static_cast<std::uint8_t>(v & 0xFF);
        *out++ = static_cast<std::uint8_t>(v >> 8);
    }
}

bool WriteStartupScreenFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path.empty())
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        return true;
    // The error_code overload is used so that a failed removal neither throws nor changes the
    // result, which stays false.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
}

std::string StartupScreenConvertedText(bool resized, int targetWidth, int targetHeight) {
    std::string text =
        "The image has been converted for the Kestrix and will now be used at startup.\n\nTo restore the default "
        "vehicle startup screen, delete startup_screen.fb in the Kestrix Manager \"All Files\" or \"Images\" "
        "listing, or select \"Reset to Defaults\" from the Setup menu on the Kestrix.";
    if (resized)
        text += "\n\n\nNote: The image is not the optimal size for the Kestrix screen and has been resized to fit. "
                "For best results, please use an image that is " +
                std::to_string(targetWidth) + " pixels wide and " + std::to_string(targetHeight) + " pixels tall.";
    return text;
}

std::string StartupScreenTooLargeText() {
    // Integer division truncates the count shown in the text, so a limit of 12,500,000 pixels
    // reads as 12 million.
    const auto millions = [](std::uint64_t pixels) { return std::to_string(pixels / 1'000'000); };
    return "The image is too large to be converted for the Kestrix. Images of up to " +
           millions(manage::kMaxPicturePixels) + " million pixels and " + std::to_string(manage::kMaxPictureSide) +
           " pixels wide or tall can be used (JPEG images: up to " + std::to_string(manage::kMaxJpegSide) +
           " pixels wide or tall; progressive JPEG images: up to " +
           millions(manage::kMaxProgressiveJpegPixels) + " million pixels). Please choose a smaller image.";
}
