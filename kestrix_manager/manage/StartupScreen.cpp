#include "kestrix_manager/manage/StartupScreen.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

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
    width = std::max(1, static_cast<int>(static_cast<float>(imageWidth) * scale));
    height = std::max(1, static_cast<int>(static_cast<float>(imageHeight) * scale));
}

manage::RgbPicture MakeStartupScreenCanvas(const manage::RgbPicture& picture, int width, int height,
                                           const std::function<bool()>& cancelled) {
    manage::RgbPicture canvas;
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0 ||
        picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3)
        return canvas;
    if (picture.width == width && picture.height == height)
        return picture;
    const ScreenFit fit = FitImageToScreen(width, height, picture.width, picture.height);
    int scaledWidth = 0;
    int scaledHeight = 0;
    ScaledImageSize(picture.width, picture.height, fit.scale, scaledWidth, scaledHeight);
    const manage::RgbPicture scaled = manage::ScalePicture(picture, scaledWidth, scaledHeight, cancelled);
    if (scaled.rgb.empty())
        return canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    for (int y = 0; y < scaledHeight; ++y) {
        const int to = y + fit.offsetY;
        if (to < 0 || to >= height)
            continue;
        const int fromX = std::max(0, -fit.offsetX);
        const int toX = std::min(scaledWidth, width - fit.offsetX);
        if (fromX >= toX)
            continue;
        std::copy(scaled.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * scaledWidth + fromX) * 3,
                  scaled.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * scaledWidth + toX) * 3,
                  canvas.rgb.begin() + (static_cast<std::ptrdiff_t>(to) * width + fromX + fit.offsetX) * 3);
    }
    return canvas;
}

void ImageToRgb565(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& buffer) {
    const size_t pixels = static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height));
    buffer.resize(pixels * 2);
    std::uint8_t* out = buffer.data();
    for (size_t i = 0; i < pixels; ++i, rgb += 3) {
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
