#pragma once
// A picture file read into RGB triples without the toolkit, so that a worker can read a
// large one: PNG, JPEG, GIF (its first frame) and BMP, told by their first bytes, not by
// the file's name. The colours are the ones the toolkit's own readers give: any alpha is
// dropped (the Kestrix has no transparency), and a GIF's transparent colour is the
// toolkit's mask colour, magenta.
#include <cstdint>
#include <functional>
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
    NotAPicture,  // not a picture of these formats (or no file at all)
    Damaged,        // a picture of these formats that cannot be read whole
    Cancelled,
};

// Pictures larger than this many pixels are refused as damaged: a header may claim any
// size, and the memory is taken before the rows are read.
inline constexpr std::uint64_t kMaxPicturePixels = 200'000'000;

// Reads the picture at `path`. `progress` hears the share of the rows read (0-100);
// `cancelled` is asked between rows, and once it says yes the read stops: Cancelled,
// and `picture` is left empty.
PictureRead ReadPictureFile(const std::string& path, RgbPicture& picture,
                            const std::function<void(int percent)>& progress,
                            const std::function<bool()>& cancelled);

// The picture at `width` x `height` in the toolkit's high quality: each new pixel the
// average of the pixels it covers when made smaller, bicubic when made larger. Empty
// when cancelled (asked between rows).
RgbPicture ScalePicture(const RgbPicture& picture, int width, int height, const std::function<bool()>& cancelled);

} // namespace manage
