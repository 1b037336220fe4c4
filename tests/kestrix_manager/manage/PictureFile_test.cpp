// Pictures read without the toolkit for the startup screen: PNG, JPEG, GIF and BMP told
// by their bytes, with progress and Cancel; damaged and hostile ones refused; and the
// fitting onto the screen. (That each BMP and GIF form gives the toolkit's own pixels is
// checked beside the toolkit, in PictureFileToolkit_guitest.cpp.)
#include "kestrix_manager/manage/PictureFile.h"
#include "kestrix_manager/manage/StartupScreen.h"

#include "tests/support/PictureBytes.h"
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

// The pattern of PictureBytes.h in its palette's colours.
RgbPicture PatternPicture(int width, int height, int colours) {
    const auto palette = kxtest::PatternPalette(colours);
    RgbPicture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& c = palette[kxtest::PatternIndex(x, y, colours)];
            p.rgb.insert(p.rgb.end(), {c.r, c.g, c.b});
        }
    return p;
}

TEST(PictureFile, GifAndBmpAreReadByTheirBytesRowsFromTheTop) {
    kxtest::TempDir dir;
    kxtest::BmpForm bottomUp;
    kxtest::BmpForm topDown;
    topDown.topDown = true;
    kxtest::BmpForm indexed;
    indexed.bits = 4;
    kxtest::GifForm gif;
    kxtest::GifForm interlaced;
    interlaced.interlaced = true;
    const struct {
        const char* name;
        std::string bytes;
        RgbPicture expected;
    } cases[] = {
        {"bottom_up.png", kxtest::BmpBytes(bottomUp), PatternPicture(13, 9, 64)},
        {"top_down.bmp", kxtest::BmpBytes(topDown), PatternPicture(13, 9, 64)},
        {"indexed.jpg", kxtest::BmpBytes(indexed), PatternPicture(13, 9, 16)},
        {"frame.bmp", kxtest::GifBytes(gif), PatternPicture(21, 19, 16)},
        {"interlaced.gif", kxtest::GifBytes(interlaced), PatternPicture(21, 19, 16)},
    };
    for (const auto& c : cases) {
        RgbPicture read;
        std::vector<int> shown;
        ASSERT_EQ(manage::ReadPictureFile(
                      dir.write(c.name, c.bytes).string(), read, [&](int p) { shown.push_back(p); }, nullptr),
                  PictureRead::Read)
            << c.name;
        EXPECT_EQ(read.width, c.expected.width) << c.name;
        EXPECT_EQ(read.height, c.expected.height) << c.name;
        EXPECT_EQ(read.rgb, c.expected.rgb) << c.name;
        ASSERT_FALSE(shown.empty()) << c.name;
        EXPECT_EQ(shown.back(), 100) << c.name;
    }
}

// `bytes` with `value` written little-endian over `size` bytes at `at`.
std::string Patched(std::string bytes, size_t at, std::uint32_t value, int size = 4) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(PictureFile, DamagedAndHostilePicturesAreRefusedAndRunsKeptInside) {
    kxtest::TempDir dir;
    const std::string png = PngBytes(Filled(64, 64, 1, 2, 3), false);
    const std::string jpeg = JpegBytes(Filled(64, 64, 1, 2, 3));
    kxtest::BmpForm form8;
    form8.bits = 8;
    const std::string bmp8 = kxtest::BmpBytes(form8);  // 13 x 9, 256 colours, pixels at 1078
    const std::string bmp24 = kxtest::BmpBytes(kxtest::BmpForm());
    kxtest::BmpForm rleForm;
    rleForm.bits = 8;
    rleForm.compression = 1;
    const std::string rle = kxtest::BmpBytes(rleForm);
    const std::string rleHead = rle.substr(0, 1078);
    const std::string gif = kxtest::GifBytes(kxtest::GifForm());  // global map of 16: frame at 61
    // The global map taken out: a frame without colours.
    const std::string gifNoMap = Patched(gif.substr(0, 13), 10, 0, 1) + gif.substr(61);
    const struct {
        const char* name;
        std::string bytes;
        PictureRead expected;
    } cases[] = {
        {"cut.png", png.substr(0, png.size() / 2), PictureRead::Damaged},
        {"cut.jpg", jpeg.substr(0, 40), PictureRead::Damaged},
        {"header.png", png.substr(0, 8), PictureRead::Damaged},
        {"cut_pixels.bmp", bmp24.substr(0, bmp24.size() - 10), PictureRead::Damaged},
        {"header_only.bmp", bmp8.substr(0, 54), PictureRead::Damaged},
        {"cut_palette.bmp", bmp8.substr(0, 300), PictureRead::Damaged},
        {"magic_only.bmp", "BM\x36\x00\x00\x00", PictureRead::Damaged},
        {"huge.bmp", Patched(Patched(bmp24, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF), PictureRead::Damaged},
        // A size within the bound that the short file cannot hold: refused before its
        // memory is taken.
        {"size_not_in_file.bmp", Patched(Patched(bmp24, 18, 10000), 22, 10000), PictureRead::Damaged},
        {"huge_top_down.bmp", Patched(Patched(bmp24, 18, 100000), 22, 0x80000000), PictureRead::Damaged},
        {"no_width.bmp", Patched(bmp24, 18, 0), PictureRead::Damaged},
        {"negative_width.bmp", Patched(bmp24, 18, 0xFFFFFFF0), PictureRead::Damaged},
        {"palette_count.bmp", Patched(bmp8, 46, 0x10000), PictureRead::Damaged},
        {"palette_count_max.bmp", Patched(bmp8, 46, 0xFFFFFFFF), PictureRead::Damaged},
        {"offset_inside_header.bmp", Patched(bmp8, 10, 20), PictureRead::Damaged},
        {"offset_past_end.bmp", Patched(bmp8, 10, 0xFFFFFFFF), PictureRead::Damaged},
        {"header_size.bmp", Patched(bmp24, 14, 0xFFFFFFF0), PictureRead::Damaged},
        {"header_size_small.bmp", Patched(bmp24, 14, 4), PictureRead::Damaged},
        {"bit_count.bmp", Patched(bmp24, 28, 7, 2), PictureRead::Damaged},
        {"compression.bmp", Patched(bmp24, 30, 9), PictureRead::Damaged},
        {"rle_top_down.bmp", Patched(rle, 22, static_cast<std::uint32_t>(-9)), PictureRead::Damaged},
        {"rle_cut_stretch.bmp", rleHead + std::string("\x00\x30\x01\x02", 4), PictureRead::Damaged},
        {"rle_cut.bmp", rle.substr(0, rle.size() - 20), PictureRead::Damaged},
        // Runs past the row's end, jumps past the picture, more rows than it has: kept
        // inside the picture.
        {"rle_overruns.bmp",
         rleHead + std::string("\xFF\x05\x00\x02\xFF\x03\x00\x00\x00\x0A", 10) + std::string(10, '\x07') +
             std::string(40, '\0') + std::string("\x00\x01", 2),
         PictureRead::Read},
        {"cut.gif", gif.substr(0, gif.size() / 2), PictureRead::Damaged},
        {"signature_only.gif", gif.substr(0, 6), PictureRead::Damaged},
        {"screen_only.gif", gif.substr(0, 61) + ";", PictureRead::Damaged},
        {"huge_frame.gif", Patched(Patched(gif, 66, 0xFFFF, 2), 68, 0xFFFF, 2), PictureRead::Damaged},
        {"empty_frame.gif", Patched(gif, 66, 0, 2), PictureRead::Damaged},
        {"no_colours.gif", gifNoMap, PictureRead::Damaged},
        {"code_size.gif", Patched(gif, 71, 15, 1), PictureRead::Damaged},
        {"text.jpg", "not a picture at all", PictureRead::NotAPicture},
        {"empty.png", "", PictureRead::NotAPicture},
    };
    for (const auto& c : cases) {
        RgbPicture read;
        EXPECT_EQ(manage::ReadPictureFile(dir.write(c.name, c.bytes).string(), read, nullptr, nullptr), c.expected)
            << c.name;
        if (c.expected != PictureRead::Read)
            EXPECT_TRUE(read.rgb.empty()) << c.name;
        else
            EXPECT_EQ(read.rgb.size(), static_cast<size_t>(read.width) * read.height * 3) << c.name;
    }
    RgbPicture read;
    EXPECT_EQ(manage::ReadPictureFile((dir.path() / "missing.png").string(), read, nullptr, nullptr),
              PictureRead::NotAPicture);
}

TEST(PictureFile, CancelStopsTheReadAndTheFittingAndKeepsNothing) {
    kxtest::TempDir dir;
    const RgbPicture picture = Filled(200, 400, 9, 9, 9);
    kxtest::BmpForm bmp;
    bmp.width = 200;
    bmp.height = 400;
    kxtest::BmpForm rle = bmp;
    rle.bits = 8;
    rle.compression = 1;
    kxtest::GifForm gif;
    gif.width = 200;
    gif.height = 400;
    kxtest::GifForm interlaced = gif;
    interlaced.interlaced = true;
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"big.png", PngBytes(picture, false)},
                                      {"big.jpg", JpegBytes(picture)},
                                      {"big.bmp", kxtest::BmpBytes(bmp)},
                                      {"big_rle.bmp", kxtest::BmpBytes(rle)},
                                      {"big.gif", kxtest::GifBytes(gif)},
                                      {"big_interlaced.gif", kxtest::GifBytes(interlaced)}}) {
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
