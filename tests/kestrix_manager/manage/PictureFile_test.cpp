// Pictures read without the toolkit for the startup screen: PNG, JPEG, GIF and BMP told
// by their bytes, with progress and Cancel; damaged, hostile and too large ones refused
// in little memory and time; and the fitting onto the screen as the rows come. (That
// each BMP and GIF form gives the toolkit's own pixels is checked beside the toolkit, in
// PictureFileToolkit_guitest.cpp.)
#include "kestrix_manager/manage/PictureFile.h"
#include "kestrix_manager/manage/StartupScreen.h"

#include "tests/support/HeapInUse.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholePicture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace manage {
// Outcomes by name in failures.
void PrintTo(PictureRead read, std::ostream* out) {
    static const char* const names[] = {"Read", "NotAPicture", "Damaged", "TooLarge", "Cancelled"};
    *out << names[static_cast<int>(read)];
}
} // namespace manage

namespace {

using kxtest::JpegClaiming;
using kxtest::JpegFirstScanRepeated;
using kxtest::Patched;
using kxtest::PngBytesOf;
using kxtest::PngWithChunkClaiming;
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
    return PngBytesOf(p.width, p.height, alpha, interlaced, [&](int y, std::vector<std::uint8_t>& row) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* in = p.rgb.data() + (static_cast<size_t>(y) * p.width + x) * 3;
            std::uint8_t* out = row.data() + static_cast<size_t>(x) * (alpha ? 4 : 3);
            std::copy(in, in + 3, out);
            if (alpha)
                out[3] = 128;
        }
    });
}

std::string JpegBytes(const RgbPicture& p, bool progressive = false) {
    return kxtest::JpegBytesOf(p.width, p.height, progressive, 95, [&](int y, std::vector<std::uint8_t>& row) {
        std::copy_n(p.rgb.data() + static_cast<size_t>(y) * p.width * 3, row.size(), row.begin());
    });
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
        ASSERT_EQ(kxtest::ReadWholePicture(path, read, [&](int p) { shown.push_back(p); }), PictureRead::Read)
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
        ASSERT_EQ(kxtest::ReadWholePicture(dir.write(c.name, c.bytes).string(), read,
                                           [&](int p) { shown.push_back(p); }),
                  PictureRead::Read)
            << c.name;
        EXPECT_EQ(read.width, c.expected.width) << c.name;
        EXPECT_EQ(read.height, c.expected.height) << c.name;
        EXPECT_EQ(read.rgb, c.expected.rgb) << c.name;
        ASSERT_FALSE(shown.empty()) << c.name;
        EXPECT_EQ(shown.back(), 100) << c.name;
    }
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
        {"huge.bmp", Patched(Patched(bmp24, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF), PictureRead::TooLarge},
        // A size within the bound that the short file cannot hold: refused before its
        // memory is taken.
        {"size_not_in_file.bmp", Patched(Patched(bmp24, 18, 10000), 22, 10000), PictureRead::Damaged},
        {"huge_top_down.bmp", Patched(Patched(bmp24, 18, 100000), 22, 0x80000000), PictureRead::TooLarge},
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
        {"huge_frame.gif", Patched(Patched(gif, 66, 0xFFFF, 2), 68, 0xFFFF, 2), PictureRead::TooLarge},
        {"empty_frame.gif", Patched(gif, 66, 0, 2), PictureRead::Damaged},
        {"no_colours.gif", gifNoMap, PictureRead::Damaged},
        {"code_size.gif", Patched(gif, 71, 15, 1), PictureRead::Damaged},
        {"text.jpg", "not a picture at all", PictureRead::NotAPicture},
        {"empty.png", "", PictureRead::NotAPicture},
    };
    for (const auto& c : cases) {
        RgbPicture read;
        EXPECT_EQ(kxtest::ReadWholePicture(dir.write(c.name, c.bytes).string(), read), c.expected)
            << c.name;
        if (c.expected != PictureRead::Read)
            EXPECT_TRUE(read.rgb.empty()) << c.name;
        else
            EXPECT_EQ(read.rgb.size(), static_cast<size_t>(read.width) * read.height * 3) << c.name;
    }
    RgbPicture read;
    EXPECT_EQ(kxtest::ReadWholePicture((dir.path() / "missing.png").string(), read), PictureRead::NotAPicture);
    // A named pipe is not read, even with a picture waiting in it.
    const std::string fifo = (dir.path() / "fifo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    EXPECT_EQ(kxtest::ReadWholePicture(fifo, read), PictureRead::NotAPicture);
    ::close(writer);
}

// A named pipe with no writer is refused at once: its open does not wait for one. (Were
// it to wait, the test ends the wait by opening the pipe's other end.)
TEST(PictureFile, ANamedPipeWithoutAWriterIsRefusedAtOnce) {
    kxtest::TempDir dir;
    const std::string fifo = (dir.path() / "waiting.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] {
        RgbPicture picture;
        return kxtest::ReadWholePicture(fifo, picture);
    });
    const bool atOnce = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(atOnce) << "the open waited for a writer";
    if (!atOnce) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        read.wait();
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_EQ(read.get(), PictureRead::NotAPicture);
}

kxtest::BmpForm SizedBmp(int width, int height, int bits = 24, int compression = 0) {
    kxtest::BmpForm form;
    form.width = width;
    form.height = height;
    form.bits = bits;
    form.compression = compression;
    return form;
}

kxtest::GifForm SizedGif(int width, int height, bool interlaced = false, int colours = 16) {
    kxtest::GifForm form;
    form.width = width;
    form.height = height;
    form.interlaced = interlaced;
    form.colours = colours;
    return form;
}

TEST(PictureFile, CancelStopsTheReadAndKeepsNothing) {
    kxtest::TempDir dir;
    const RgbPicture picture = Filled(200, 400, 9, 9, 9);
    const kxtest::BmpForm bmp = SizedBmp(200, 400);
    const kxtest::BmpForm rle = SizedBmp(200, 400, 8, 1);
    const kxtest::GifForm gif = SizedGif(200, 400);
    const kxtest::GifForm interlaced = SizedGif(200, 400, true);
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"big.png", PngBytes(picture, false)},
                                      {"big_interlaced.png", PngBytes(picture, false, true)},
                                      {"big.jpg", JpegBytes(picture)},
                                      {"big.bmp", kxtest::BmpBytes(bmp)},
                                      {"big_rle.bmp", kxtest::BmpBytes(rle)},
                                      {"big.gif", kxtest::GifBytes(gif)},
                                      {"big_interlaced.gif", kxtest::GifBytes(interlaced)}}) {
        int shown = 0;
        // Cancelled once a quarter of the rows is read.
        const StartupScreenPicture read = ReadStartupScreenPicture(
            dir.write(name, bytes).string(), 240, 320, [&](int p) { shown = p; }, [&] { return shown >= 25; });
        EXPECT_EQ(read.read, PictureRead::Cancelled) << name;
        EXPECT_LT(shown, 100) << name;
        EXPECT_TRUE(read.canvas.rgb.empty()) << name;
    }
}

// The bytes this thread has read from files so far.
long long BytesReadSoFar() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Long pictures ask Cancel as their bytes come, wherever the reader stands: in the parts
// passed over before the pixels (a PNG's chunks, a GIF's extension, a JPEG's segments,
// the gap before a bitmap's rows) and in bodies that make no pixels. Those bodies are
// damaged whatever their length: refused once they have read past what their pixels
// could take (a fraction of a second). Each, unasked and unbounded, kept the reader in
// one row for seconds to minutes.
TEST(PictureFile, LongPicturesAskCancelAsTheirBytesComeAndBodiesWithoutPixelsAreRefused) {
    using Clock = std::chrono::steady_clock;
    kxtest::TempDir dir;
    constexpr size_t kBytes = 24u << 20;
    // `unit` repeated to kBytes.
    auto repeated = [](const std::string& unit) {
        std::string all;
        all.reserve(kBytes + unit.size());
        while (all.size() < kBytes)
            all += unit;
        return all;
    };
    const std::string png = PngBytes(Filled(1, 1, 1, 2, 3), false);
    const std::string gif = kxtest::GifBytes(kxtest::GifForm());  // global map of 16: frame at 61
    const std::string jpeg = JpegBytes(Filled(16, 16, 90, 120, 150));
    // Made one at a time: each is tens of megabytes.
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        PictureRead whole;  // read without Cancel
    } cases[] = {
        {"empty_chunks_first.png",
         [&] { return png.substr(0, 33) + repeated(kxtest::PngChunk("prVt", "")) + png.substr(33); },
         PictureRead::Read},
        {"long_comment_first.gif",
         [&] {
             return gif.substr(0, 61) + std::string("\x21\xFE", 2) + repeated("\xFF" + std::string(255, 'c')) +
                    std::string(1, '\0') + gif.substr(61);
         },
         PictureRead::Read},
        {"long_segments_first.jpg",
         [&] {
             return jpeg.substr(0, 2) + repeated(std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c')) +
                    jpeg.substr(2);
         },
         PictureRead::Read},
        {"long_gap_first.bmp",
         [&] {
             kxtest::BmpForm gapped = SizedBmp(16, 16, 8);
             gapped.gap = static_cast<int>(kBytes);
             return kxtest::BmpBytes(gapped);
         },
         PictureRead::Read},
        {"clear_codes.gif", [] { return kxtest::GifOfClearCodesOnly(kBytes); }, PictureRead::Damaged},
        {"runs_past_the_row_rle8.bmp", [] { return kxtest::RleRunsPastTheRow(8, kBytes); }, PictureRead::Damaged},
        {"runs_past_the_row_rle4.bmp", [] { return kxtest::RleRunsPastTheRow(4, kBytes); }, PictureRead::Damaged},
        {"empty_data_chunks.png", [] { return kxtest::PngOfEmptyDataChunks(kBytes); }, PictureRead::Damaged},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes()).string();
        Clock::time_point start = Clock::now();
        EXPECT_EQ(ReadStartupScreenPicture(path, 240, 320, nullptr, nullptr).read, c.whole) << c.name;
        if (c.whole == PictureRead::Damaged) {
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.name << ": refused slowly";
        }

        // Cancel due from 100 ms: the read ends within a second of it.
        start = Clock::now();
        const Clock::time_point due = start + std::chrono::milliseconds(100);
        const PictureRead late =
            ReadStartupScreenPicture(path, 240, 320, nullptr, [&] { return Clock::now() >= due; }).read;
        EXPECT_TRUE(late == PictureRead::Cancelled || late == c.whole) << c.name;
        EXPECT_LT(Clock::now() - due, std::chrono::seconds(1)) << c.name << ": Cancel unasked";

        // Cancel due once 8 KiB are read: asked soon after, whatever the reader is doing.
        const long long before = BytesReadSoFar();
        const PictureRead early =
            ReadStartupScreenPicture(path, 240, 320, nullptr, [&] { return BytesReadSoFar() - before > (8 << 10); })
                .read;
        EXPECT_EQ(early, PictureRead::Cancelled) << c.name;
        EXPECT_LT(BytesReadSoFar() - before, 256 << 10) << c.name;
        std::remove(path.c_str());
    }
}

// A chunk that libpng would keep whole, claiming more than the limit the reader sets, is
// refused at its header with its body unread (libpng only warns of the limit and reads
// on, into memory or past the chunk).
TEST(PictureFile, APngChunkClaimingMoreThanTheLimitIsRefusedUnread) {
    kxtest::TempDir dir;
    for (const char* kind : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
        const std::string path =
            dir.write(std::string(kind) + ".png", PngWithChunkClaiming(kind, 0x7FFFFFF0) + std::string(16u << 20, '\0'))
                .string();
        const long long before = BytesReadSoFar();
        RgbPicture read;
        EXPECT_EQ(kxtest::ReadWholePicture(path, read), PictureRead::Damaged) << kind;
        EXPECT_LT(BytesReadSoFar() - before, 1 << 20) << kind;
    }
}

// A receiver of the rows that cannot take them (its memory ran out).
class RowsThatThrow : public manage::PictureRows {
public:
    void begin(int, int) override {}
    void row(int, const std::uint8_t*) override { throw std::bad_alloc(); }
    void pixels(int, int, int, int, const std::uint8_t*) override { throw std::bad_alloc(); }
};

// A read ended by an exception from the rows' receiver frees what it held: the file and
// the decoder's state (a progressive JPEG's coefficients among them).
TEST(PictureFile, AReadEndedByAnExceptionKeepsNoFileNorDecoderState) {
    kxtest::TempDir dir;
    const RgbPicture picture = Filled(64, 64, 9, 90, 200);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain.png", PngBytes(picture, false)},
        {"interlaced.png", PngBytes(picture, false, true)},
        {"plain.jpg", JpegBytes(picture)},
        {"progressive.jpg", JpegBytes(picture, true)},
        {"plain.gif", kxtest::GifBytes(SizedGif(64, 64))},
        {"plain.bmp", kxtest::BmpBytes(SizedBmp(64, 64))},
        {"rle.bmp", kxtest::BmpBytes(SizedBmp(64, 64, 8, 1))},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes).string();
        RowsThatThrow rows;
        auto readOnce = [&] {
            bool thrown = false;
            try {
                manage::ReadPictureFile(path, rows, nullptr, nullptr);
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            return thrown;
        };
        ASSERT_TRUE(readOnce()) << c.name;  // the heap's own first use of its sizes
        const int descriptors = kxtest::OpenDescriptorCount();
        const std::size_t heap = kxtest::HeapInUseBytes();
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(readOnce()) << c.name;
        EXPECT_EQ(kxtest::OpenDescriptorCount(), descriptors) << c.name;
        EXPECT_LT(kxtest::HeapInUseBytes(), heap + (256u << 10)) << c.name;
    }
}

// The screen the program makes of `picture`, as the rows come.
RgbPicture ScreenOf(const RgbPicture& picture) {
    StartupScreenRows screen(240, 320);
    kxtest::HandRows(picture, screen);
    return screen.canvas();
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
        const RgbPicture canvas = ScreenOf(Filled(c.width, c.height, 200, 100, 50));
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
    const RgbPicture grey = ScreenOf(stripes);
    for (std::uint8_t v : grey.rgb)
        ASSERT_NEAR(v, 128, 1);
}

// The screen as it was made from the whole picture read first: ScalePicture over it,
// placed on black.
RgbPicture WholePictureScreen(const RgbPicture& picture) {
    const ScreenFit fit = FitImageToScreen(240, 320, picture.width, picture.height);
    int width = 0, height = 0;
    ScaledImageSize(picture.width, picture.height, fit.scale, width, height);
    const RgbPicture scaled = manage::ScalePicture(picture, width, height, nullptr);
    RgbPicture canvas = Filled(240, 320, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x + fit.offsetX >= 0 && x + fit.offsetX < 240 && y + fit.offsetY >= 0 && y + fit.offsetY < 320)
                std::copy_n(scaled.rgb.begin() + (static_cast<size_t>(y) * width + x) * 3, 3,
                            canvas.rgb.begin() + (static_cast<size_t>(y + fit.offsetY) * 240 + x + fit.offsetX) * 3);
    return canvas;
}

TEST(PictureFile, ScreensMadeAsTheRowsComeAreThoseOfTheWholePicture) {
    // Fine detail everywhere, so that every weight of the fit shows.
    auto detailed = [](int width, int height) {
        RgbPicture p = Filled(width, height, 0, 0, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* q = p.rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                q[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
                q[1] = static_cast<std::uint8_t>((x * y) % 251);
                q[2] = static_cast<std::uint8_t>((x ^ y) * 5);
            }
        return p;
    };
    const kxtest::BmpForm bottomUp = SizedBmp(997, 611);
    kxtest::BmpForm topDown = bottomUp;
    topDown.topDown = true;
    const RgbPicture photo = detailed(997, 611);
    // Rows in any order (from the top, from the bottom, in passes, in bulk) make the very
    // screen that the picture's rows handed from the top make: the fit's sums are whole
    // numbers. That screen is the one ScalePicture makes of the whole picture, but for a
    // step of rounding (its weights are floats).
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"photo.png", PngBytes(photo, false)},
        {"photo_alpha.png", PngBytes(photo, true)},
        {"interlaced.png", PngBytes(photo, false, true)},
        {"photo.jpg", JpegBytes(photo)},
        {"progressive.jpg", JpegBytes(photo, true)},
        {"photo.gif", kxtest::GifBytes(SizedGif(997, 611, false, 256))},
        {"interlaced.gif", kxtest::GifBytes(SizedGif(997, 611, true, 256))},
        {"top_down.bmp", kxtest::BmpBytes(topDown)},
        {"bottom_up.bmp", kxtest::BmpBytes(bottomUp)},
        {"rle.bmp", kxtest::BmpBytes(SizedBmp(997, 611, 8, 1), true)},
        {"thin.bmp", kxtest::BmpBytes(SizedBmp(3, 5000))},
        {"screen_sized.png", PngBytes(detailed(240, 320), false)},
        {"small.png", PngBytes(detailed(100, 77), false)},
        {"small_interlaced.png", PngBytes(detailed(100, 77), false, true)},
        {"wide.png", PngBytes(detailed(5000, 3), false)},
    };
    kxtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes).string();
        RgbPicture whole;
        ASSERT_EQ(kxtest::ReadWholePicture(path, whole), PictureRead::Read) << c.name;
        const RgbPicture fromTheTop = ScreenOf(whole);
        const RgbPicture scaled = WholePictureScreen(whole);
        const StartupScreenPicture screen = ReadStartupScreenPicture(path, 240, 320, nullptr, nullptr);
        ASSERT_EQ(screen.read, PictureRead::Read) << c.name;
        EXPECT_EQ(screen.resized, whole.width != 240 || whole.height != 320) << c.name;
        ASSERT_EQ(screen.canvas.rgb.size(), scaled.rgb.size()) << c.name;
        EXPECT_TRUE(screen.canvas.rgb == fromTheTop.rgb) << c.name;
        for (size_t i = 0; i < scaled.rgb.size(); ++i)
            ASSERT_NEAR(screen.canvas.rgb[i], scaled.rgb[i], 1)
                << c.name << " pixel " << i / 3 % 240 << "," << i / 3 / 240;
    }
}

// ---- Hostile and large pictures: little memory, little time, Cancel asked.

TEST(PictureFile, HostileAndLargePicturesTakeLittleMemoryAndAskCancel) {
    kxtest::TempDir dir;
    const std::string progressive = JpegBytes(Filled(16, 16, 90, 120, 150), true);
    const std::string rleHead = kxtest::BmpBytes(SizedBmp(1, 1, 8, 1)).substr(0, 1078);
    const std::string mono = kxtest::BmpBytes(SizedBmp(13, 9, 1));
    auto bands = [](int y, std::vector<std::uint8_t>& row) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>((i / 3 / 64 + y / 64) * 40);
    };
    constexpr long long kMiB = 1 << 20;
    const struct {
        const char* name;
        std::string bytes;
        PictureRead expected;
        bool reachesRows;          // Cancel at its first question stops it
        int asksBeforeRows = 1;    // at least this many questions before the first row
    } cases[] = {
        // A header's size, refused before anything of that size is taken.
        {"progressive_claims_24000.jpg", JpegClaiming(progressive, 24000, 24000), PictureRead::TooLarge, false},
        {"progressive_claims_65500.jpg", JpegClaiming(progressive, 65500, 65500), PictureRead::TooLarge, false},
        // Within the pixels read, but its coefficients held whole would pass the bound.
        {"progressive_claims_9000.jpg", JpegClaiming(progressive, 9000, 9000), PictureRead::TooLarge, false},
        // Scans over the whole picture, each a few bytes: counted, with Cancel asked.
        {"scans_repeated.jpg", JpegFirstScanRepeated(JpegClaiming(progressive, 2000, 2000), 2000),
         PictureRead::Damaged, true, 10},
        {"scans_repeated_claims_14000.jpg", JpegFirstScanRepeated(JpegClaiming(progressive, 14000, 14000), 2000),
         PictureRead::TooLarge, false},
        // Within the bounds, but its data ends before its first row.
        {"png_claims_14000.png", kxtest::PngClaiming(PngBytes(Filled(1, 1, 1, 2, 3), false), 14000, 14000),
         PictureRead::Damaged, true},
        {"text_claims_2gb.png", PngWithChunkClaiming("tEXt", 0x7FFFFFF0), PictureRead::Damaged, false},
        {"ztext_claims_2gb.png", PngWithChunkClaiming("zTXt", 0x7FFFFFF0), PictureRead::Damaged, false},
        {"itext_claims_2gb.png", PngWithChunkClaiming("iTXt", 0x7FFFFFF0), PictureRead::Damaged, false},
        {"palette_claims_2gb.png", PngWithChunkClaiming("sPLT", 0x7FFFFFF0), PictureRead::Damaged, false},
        {"rle_1x200000000.bmp", Patched(rleHead, 22, 200'000'000) + std::string("\x00\x01", 2),
         PictureRead::TooLarge, false},
        {"mono_200000000x1.bmp", Patched(Patched(mono, 18, 200'000'000), 22, 1), PictureRead::TooLarge, false},
        // Pictures within the bounds, in the memory of the screen and a few rows.
        {"rle_4000x25000.bmp", Patched(Patched(rleHead, 18, 4000), 22, 25000) + std::string("\x00\x01", 2),
         PictureRead::Read, true},
        {"mono_65535x300.bmp", kxtest::BmpBytes(SizedBmp(65535, 300, 1)), PictureRead::Read, true},
        {"bands_8000x6000.png", PngBytesOf(8000, 6000, false, false, bands, 1), PictureRead::Read, true},
        {"bands_interlaced_4000x3000.png", PngBytesOf(4000, 3000, false, true, bands, 1), PictureRead::Read, true},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes).string();
        // Read as the send reads it, in a child of its own: the outcome, the questions
        // asked before the first row, and the peak.
        auto read = [&](bool cancel) {
            return kxtest::RunMeasured([&] {
                int asked = 0;
                int asksBeforeRows = -1;
                const StartupScreenPicture screen = ReadStartupScreenPicture(
                    path, 240, 320,
                    [&](int) {
                        if (asksBeforeRows < 0)
                            asksBeforeRows = asked;
                    },
                    [&] {
                        ++asked;
                        return cancel;
                    });
                return std::to_string(static_cast<int>(screen.read)) + " " +
                       std::to_string(asksBeforeRows < 0 ? asked : asksBeforeRows);
            });
        };
        const kxtest::MeasuredRun whole = read(false);
        ASSERT_TRUE(whole.ended) << c.name;
        int outcome = -1, asks = -1;
        std::sscanf(whole.said.c_str(), "%d %d", &outcome, &asks);
        EXPECT_EQ(outcome, static_cast<int>(c.expected)) << c.name;
        EXPECT_LT(whole.peakGrowthBytes, 32 * kMiB) << c.name;
        if (!c.reachesRows)
            continue;
        EXPECT_GE(asks, c.asksBeforeRows) << c.name;
        const kxtest::MeasuredRun cancelled = read(true);
        ASSERT_TRUE(cancelled.ended) << c.name;
        EXPECT_EQ(cancelled.said.substr(0, cancelled.said.find(' ')),
                  std::to_string(static_cast<int>(PictureRead::Cancelled)))
            << c.name;
    }
}

// Streamed pictures are read up to 200 million pixels (a phone's 16320 x 12240 photo),
// each side up to 65535; progressive JPEGs, held whole as their coefficients, up to 24
// million. Told by what a read asked to stop at its first question comes to: a picture
// taken is cancelled, a larger one refused from its header.
TEST(PictureFile, PicturesUpTo200MillionPixelsAreTakenAndLargerOnesRefused) {
    kxtest::TempDir dir;
    const std::string png = PngBytes(Filled(1, 1, 1, 2, 3), false);
    const std::string jpeg = JpegBytes(Filled(16, 16, 90, 120, 150));
    const std::string progressive = JpegBytes(Filled(16, 16, 90, 120, 150), true);
    const std::string gif = kxtest::GifBytes(kxtest::GifForm());  // its frame's size at 66
    const std::string rleHead = kxtest::BmpBytes(SizedBmp(1, 1, 8, 1)).substr(0, 1078);
    auto gifClaiming = [&](std::uint32_t width, std::uint32_t height) {
        return Patched(Patched(gif, 66, width, 2), 68, height, 2);
    };
    // Rows of the first colour up to its end: read whole in bulk.
    auto rleClaiming = [&](std::uint32_t width, std::uint32_t height) {
        return Patched(Patched(rleHead, 18, width), 22, height) + std::string("\x00\x01", 2);
    };
    const struct {
        const char* name;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"phone.png", kxtest::PngClaiming(png, 16320, 12240), true},
        {"bound.png", kxtest::PngClaiming(png, 16000, 12500), true},
        {"past.png", kxtest::PngClaiming(png, 16001, 12500), false},
        {"widest.png", kxtest::PngClaiming(png, 65535, 3051), true},
        {"too_wide.png", kxtest::PngClaiming(png, 65536, 1), false},
        {"phone.jpg", JpegClaiming(jpeg, 16320, 12240), true},
        {"past.jpg", JpegClaiming(jpeg, 16001, 12500), false},
        // The JPEG decoder's own bound on a side, told in the box.
        {"widest.jpg", JpegClaiming(jpeg, 65500, 3000), true},
        {"too_wide.jpg", JpegClaiming(jpeg, 65501, 3000), false},
        {"too_tall.jpg", JpegClaiming(jpeg, 3000, 65535), false},
        {"progressive_bound.jpg", JpegClaiming(progressive, 6000, 4000), true},
        {"progressive_past.jpg", JpegClaiming(progressive, 6001, 4000), false},
        {"bound.gif", gifClaiming(16000, 12500), true},
        {"past.gif", gifClaiming(16001, 12500), false},
        {"bound.bmp", rleClaiming(16000, 12500), true},
        {"past.bmp", rleClaiming(16001, 12500), false},
    };
    for (const auto& c : cases) {
        const StartupScreenPicture read =
            ReadStartupScreenPicture(dir.write(c.name, c.bytes).string(), 240, 320, nullptr, [] { return true; });
        EXPECT_EQ(read.read, c.taken ? PictureRead::Cancelled : PictureRead::TooLarge) << c.name;
    }
    // The box tells the bounds these are.
    for (const char* told : {"200 million pixels", "65535 pixels wide or tall", "JPEG images: up to 65500 pixels wide or tall",
                             "progressive JPEG images: up to 24 million pixels"})
        EXPECT_NE(StartupScreenTooLargeText().find(told), std::string::npos) << told;
    // A bitmap at the bound made into its screen: 240 x 187 of its first colour, centred.
    const std::string whole = dir.write("whole.bmp", rleClaiming(16000, 12500)).string();
    const StartupScreenPicture screen = ReadStartupScreenPicture(whole, 240, 320, nullptr, nullptr);
    ASSERT_EQ(screen.read, PictureRead::Read);
    const auto first = kxtest::PatternPalette(256)[0];
    RgbPicture expected = Filled(240, 320, 0, 0, 0);
    for (int y = 66; y < 66 + 187; ++y)
        for (int x = 0; x < 240; ++x) {
            std::uint8_t* p = &expected.rgb[(static_cast<size_t>(y) * 240 + x) * 3];
            p[0] = first.r;
            p[1] = first.g;
            p[2] = first.b;
        }
    EXPECT_TRUE(screen.canvas.rgb == expected.rgb);
}

} // namespace
