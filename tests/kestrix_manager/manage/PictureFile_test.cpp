// Pictures read without the toolkit for the startup screen: PNG and JPEG told by their
// bytes, with progress and Cancel; damaged ones refused; other formats left to the
// toolkit; and the fitting onto the screen.
#include "kestrix_manager/manage/PictureFile.h"
#include "kestrix_manager/manage/StartupScreen.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <png.h>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using manage::PictureRead;
using manage::RgbPicture;

RgbPicture Filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbPicture p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < width * height; ++i)
        p.rgb.insert(p.rgb.end(), {r, g, b});
    return p;
}

// A PNG of the picture, with an alpha channel of 128 over it when `alpha`.
std::string PngBytes(const RgbPicture& p, bool alpha, bool interlaced = false) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &bytes,
        [](png_structp s, png_bytep data, size_t length) {
            static_cast<std::string*>(png_get_io_ptr(s))->append(reinterpret_cast<char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, p.width, p.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> rows;
    for (int i = 0; i < p.width * p.height; ++i) {
        rows.insert(rows.end(), p.rgb.begin() + i * 3, p.rgb.begin() + i * 3 + 3);
        if (alpha)
            rows.push_back(128);
    }
    const int channels = alpha ? 4 : 3;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < p.height; ++y)
        pointers.push_back(rows.data() + static_cast<size_t>(y) * p.width * channels);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

std::string JpegBytes(const RgbPicture& p) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(p.rgb.data() + static_cast<size_t>(info.next_scanline) * p.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

TEST(PictureFile, PngAndJpegAreReadByTheirBytesWhateverTheirName) {
    kxtest::TempDir dir;
    // The top half another colour: rows stand the right way round. Halves of 16 rows, so
    // that the JPEG's colour blocks do not blur them into each other.
    RgbPicture picture = Filled(30, 32, 10, 200, 40);
    for (size_t i = 0; i < 30 * 16; ++i) {
        picture.rgb[i * 3] = 200;
        picture.rgb[i * 3 + 1] = 40;
        picture.rgb[i * 3 + 2] = 10;
    }
    const struct {
        const char* name;
        std::string bytes;
        int tolerance;
    } cases[] = {
        {"plain.png", PngBytes(picture, false), 0},
        {"alpha.png", PngBytes(picture, true), 0},  // alpha dropped, colours as stored
        {"interlaced.png", PngBytes(picture, false, true), 0},
        {"photo.jpg", JpegBytes(picture), 12},
        {"named_wrongly.gif", PngBytes(picture, false), 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes).string();
        RgbPicture read;
        std::vector<int> shown;
        ASSERT_EQ(manage::ReadPictureFile(path, read, [&](int p) { shown.push_back(p); }, nullptr), PictureRead::Read)
            << c.name;
        ASSERT_EQ(read.width, 30) << c.name;
        ASSERT_EQ(read.height, 32) << c.name;
        ASSERT_EQ(read.rgb.size(), picture.rgb.size()) << c.name;
        for (size_t i = 0; i < read.rgb.size(); ++i) {
            const size_t row = i / (30 * 3);
            if (c.tolerance > 0 && row >= 12 && row < 20)
                continue;  // the JPEG's colours are smoothed across the halves' edge
            ASSERT_NEAR(read.rgb[i], picture.rgb[i], c.tolerance) << c.name << " byte " << i;
        }
        ASSERT_FALSE(shown.empty()) << c.name;
        EXPECT_EQ(shown.back(), 100) << c.name;
    }
}

TEST(PictureFile, DamagedPicturesAreRefusedAndOthersLeftToTheToolkit) {
    kxtest::TempDir dir;
    const std::string png = PngBytes(Filled(64, 64, 1, 2, 3), false);
    const std::string jpeg = JpegBytes(Filled(64, 64, 1, 2, 3));
    const struct {
        const char* name;
        std::string bytes;
        PictureRead expected;
    } cases[] = {
        {"cut.png", png.substr(0, png.size() / 2), PictureRead::Damaged},
        {"cut.jpg", jpeg.substr(0, 40), PictureRead::Damaged},
        {"header.png", png.substr(0, 8), PictureRead::Damaged},
        {"text.jpg", "not a picture at all", PictureRead::NotThisReader},
        {"bitmap.bmp", "BM\x36\x00\x00\x00", PictureRead::NotThisReader},
        {"empty.png", "", PictureRead::NotThisReader},
    };
    for (const auto& c : cases) {
        RgbPicture read;
        EXPECT_EQ(manage::ReadPictureFile(dir.write(c.name, c.bytes).string(), read, nullptr, nullptr), c.expected)
            << c.name;
        EXPECT_TRUE(read.rgb.empty()) << c.name;
    }
    RgbPicture read;
    EXPECT_EQ(manage::ReadPictureFile((dir.path() / "missing.png").string(), read, nullptr, nullptr),
              PictureRead::NotThisReader);
}

TEST(PictureFile, CancelStopsTheReadAndTheFittingAndKeepsNothing) {
    kxtest::TempDir dir;
    const RgbPicture picture = Filled(200, 400, 9, 9, 9);
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"big.png", PngBytes(picture, false)},
                                      {"big.jpg", JpegBytes(picture)}}) {
        RgbPicture read;
        int shown = 0;
        // Cancelled once a quarter of the rows is read.
        EXPECT_EQ(manage::ReadPictureFile(
                      dir.write(name, bytes).string(), read, [&](int p) { shown = p; },
                      [&] { return shown >= 25; }),
                  PictureRead::Cancelled)
            << name;
        EXPECT_LT(shown, 100) << name;
        EXPECT_TRUE(read.rgb.empty()) << name;
    }
    EXPECT_TRUE(MakeStartupScreenCanvas(picture, 240, 320, [] { return true; }).rgb.empty());
}

TEST(PictureFile, PicturesAreFittedCentredOnBlack) {
    // Made smaller, larger, thin, and already the screen's size: the covered area is the
    // picture's colour, the rest black, as the fit says.
    const struct {
        int width, height;
        int scaledWidth, scaledHeight, offsetX, offsetY;
    } cases[] = {
        {3000, 2000, 240, 160, 0, 80},
        {320, 240, 240, 180, 0, 70},
        {100, 100, 240, 240, 0, 39},
        {1, 10000, 1, 320, 119, 0},
        {240, 320, 240, 320, 0, 0},
    };
    for (const auto& c : cases) {
        const RgbPicture canvas = MakeStartupScreenCanvas(Filled(c.width, c.height, 200, 100, 50), 240, 320);
        ASSERT_EQ(canvas.width, 240);
        ASSERT_EQ(canvas.height, 320);
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 240; ++x) {
                const bool inside = x >= c.offsetX && x < c.offsetX + c.scaledWidth && y >= c.offsetY &&
                                    y < c.offsetY + c.scaledHeight;
                const std::uint8_t* p = canvas.rgb.data() + (static_cast<size_t>(y) * 240 + x) * 3;
                const std::vector<int> got{p[0], p[1], p[2]};
                const std::vector<int> expected = inside ? std::vector<int>{200, 100, 50} : std::vector<int>{0, 0, 0};
                ASSERT_EQ(got, expected)
                    << c.width << "x" << c.height << " at " << x << "," << y;
            }
    }
    // Made smaller, each pixel is the average of those it covers: black and white columns
    // two by two become grey.
    RgbPicture stripes = Filled(480, 640, 0, 0, 0);
    for (int y = 0; y < 640; ++y)
        for (int x = 1; x < 480; x += 2)
            for (int k = 0; k < 3; ++k)
                stripes.rgb[(static_cast<size_t>(y) * 480 + x) * 3 + k] = 255;
    const RgbPicture grey = MakeStartupScreenCanvas(stripes, 240, 320);
    for (std::uint8_t v : grey.rgb)
        ASSERT_NEAR(v, 128, 1);
}

} // namespace
