#pragma once
// A picture file read row by row without the toolkit, so that a worker can read a large
// one in the memory of a few rows: PNG, JPEG, GIF (its first frame) and BMP, told by
// their first bytes, not by the file's name. The rows go to whoever makes something of
// them (the startup screen gathers them into its 240 x 320 pixels), never into a whole
// picture of the file's size. The colours are the ones the toolkit's own readers give:
// any alpha is dropped (the Kestrix has no transparency), and a GIF's transparent colour
// is the toolkit's mask colour, magenta.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace manage {

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width x height triples, rows from the top
};

enum class PictureRead {
    Read,
    NotAPicture,  // not a picture of these formats, not a regular file, or no file at all
    Damaged,      // a picture of these formats that cannot be read whole
    TooLarge,     // a picture larger than the bounds below
    Cancelled,
};

// The largest pictures read. Each pixel costs its time and each row is held whole, so
// the pixels and the sides are bounded, whatever the file claims. A progressive (or
// otherwise multi-scan) JPEG is held whole as its coefficients until its last scan, up
// to 8 bytes a pixel, and each of its scans goes over the whole picture: it is read up
// to fewer pixels.
inline constexpr std::uint64_t kMaxPicturePixels = 200'000'000;
inline constexpr std::uint32_t kMaxPictureSide = 65'535;
// A JPEG's side is bounded lower by its decoder: wider or taller is too large.
inline constexpr std::uint32_t kMaxJpegSide = 65'500;
inline constexpr std::uint64_t kMaxProgressiveJpegPixels = 24'000'000;
inline constexpr std::uint64_t kMaxJpegCoefficientBytes = kMaxProgressiveJpegPixels * 8;
// A JPEG's scans each go over the whole picture: more than this many is not a picture
// any writer makes.
inline constexpr int kMaxJpegScans = 100;

// Where a reader hands the picture's pixels, in the order the file holds them.
class PictureRows {
public:
    virtual ~PictureRows() = default;
    // The picture's size, once known and within the bounds, before any pixel.
    virtual void begin(int width, int height) = 0;
    // Row `y` (from the top) whole: width RGB triples.
    virtual void row(int y, const std::uint8_t* rgb) = 0;
    // Rows `y` to y + count - 1, each the same as `rgb` (a run-length bitmap's gaps).
    virtual void sameRows(int y, int count, const std::uint8_t* rgb) {
        for (int i = 0; i < count; ++i)
            row(y + i, rgb);
    }
    // `count` pixels of row `y`, from column `x`, every `step`-th column (a pass of an
    // interlaced PNG, whose rows are whole only once its last pass is read).
    virtual void pixels(int y, int x, int step, int count, const std::uint8_t* rgb) = 0;
};

// Reads the picture at `path` (a regular file; anything else is not opened for reading)
// into `rows`. `progress` hears the share of the rows read (0-100); `cancelled` is asked
// throughout, every few rows, within a JPEG's scans and every few kilobytes the file
// gives, and once it says yes the read stops: Cancelled. A body that reads on without
// making pixels is Damaged. An exception from `rows` ends the read with nothing kept.
PictureRead ReadPictureFile(const std::string& path, PictureRows& rows,
                            const std::function<void(int percent)>& progress,
                            const std::function<bool()>& cancelled);

// The picture at `width` x `height` in the toolkit's high quality: each new pixel the
// average of the pixels it covers when made smaller, bicubic when made larger. Empty
// when cancelled (asked between rows).
RgbPicture ScalePicture(const RgbPicture& picture, int width, int height, const std::function<bool()>& cancelled);

// A picture's rows, as a reader hands them, made into the picture at `width` x `height`
// as ScalePicture makes it: made smaller, each new pixel gathers the sums of the pixels
// it covers as their rows arrive, so the memory is that of the new picture and a row
// (the sums in whole numbers: the same in any order the rows come, and within a step of
// rounding of ScalePicture's); made larger (only a picture smaller than the new size
// is), the picture is kept and scaled at the end.
class ScaledRows : public PictureRows {
public:
    ScaledRows(int width, int height);
    ~ScaledRows() override;
    void begin(int width, int height) override;
    void row(int y, const std::uint8_t* rgb) override;
    void sameRows(int y, int count, const std::uint8_t* rgb) override;
    void pixels(int y, int x, int step, int count, const std::uint8_t* rgb) override;
    // The picture at the new size once every row is in; empty before begin or when
    // cancelled.
    RgbPicture result(const std::function<bool()>& cancelled) const;

private:
    struct Area;
    int width_;
    int height_;
    RgbPicture small_;  // made larger: the picture as it comes
    std::unique_ptr<Area> area_;  // made smaller: the sums
};

} // namespace manage
