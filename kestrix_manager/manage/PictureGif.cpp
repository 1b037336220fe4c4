// GIF, through giflib: the first frame, its rows read in pieces.
#include "kestrix_manager/manage/PictureReaders.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace manage {
namespace picture {
namespace {

// giflib reads a frame's data a sub-block at a time: through the stream, which asks
// Cancel and bounds the body as they come, and gives nothing once stopped (giflib then
// fails the read).
int GifRead(GifFileType* gif, GifByteType* out, int count) {
    return count <= 0 ? 0 : static_cast<int>(static_cast<PictureStream*>(gif->UserData)->read(out, static_cast<size_t>(count)));
}

// A row's pixels are asked of giflib this many at a time, so that the body's bound
// follows the pixels made within a wide row.
constexpr int kGifPiece = 4096;

} // namespace

PictureRead ReadGif(PictureStream& stream, PictureRows& rows, ReadPace& pace) {
    int error = 0;
    GifFileType* gif = DGifOpen(&stream, GifRead, &error);
    if (!gif)
        return stream.failure();
    struct Closer {
        GifFileType* gif;
        ~Closer() { DGifCloseFile(gif, nullptr); }
    } closer{gif};
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return stream.failure();
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            return PictureRead::Damaged;  // the file ends before its first frame
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK)
            return stream.failure();
        if (code == GRAPHICS_EXT_FUNC_CODE && block) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
        }
        while (block)
            if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                return stream.failure();
    }
    if (DGifGetImageDesc(gif) != GIF_OK)
        return stream.failure();
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0)
        return PictureRead::Damaged;
    if (const PictureRead size = SizeCheck(frame.Width, frame.Height); size != PictureRead::Read)
        return size;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0)
        return PictureRead::Damaged;
    // The toolkit's colours: indexes past the map are black; with a transparent index,
    // that index becomes its mask colour (magenta) and any true magenta of the map is
    // moved off it by one step of blue.
    std::uint8_t palette[256][3] = {};
    const int colours = std::min(map->ColorCount, 256);
    for (int i = 0; i < colours; ++i) {
        palette[i][0] = map->Colors[i].Red;
        palette[i][1] = map->Colors[i].Green;
        palette[i][2] = map->Colors[i].Blue;
        if (transparent >= 0 && palette[i][0] == 255 && palette[i][1] == 0 && palette[i][2] == 255)
            palette[i][2] = 254;
    }
    if (transparent >= 0 && transparent < 256) {
        palette[transparent][0] = 255;
        palette[transparent][1] = 0;
        palette[transparent][2] = 255;
    }
    const int width = frame.Width;
    const int height = frame.Height;
    std::vector<GifPixelType> indexes(static_cast<size_t>(width));
    std::vector<std::uint8_t> line(static_cast<size_t>(width) * 3);
    rows.begin(width, height);
    // An interlaced frame's rows come in four passes: every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    static const int firstRow[4] = {0, 4, 2, 1};
    static const int rowStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    pace.setTotal(static_cast<std::uint64_t>(height));
    pace.startBody(stream.position);
    std::uint64_t done = 0;
    std::uint64_t made = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = frame.Interlace ? firstRow[pass] : 0; y < height; y += frame.Interlace ? rowStep[pass] : 1) {
            for (int x = 0; x < width; x += kGifPiece) {
                const int piece = std::min(kGifPiece, width - x);
                if (pace.stop(static_cast<std::uint64_t>(piece)))
                    return PictureRead::Cancelled;
                pace.reach(made += static_cast<std::uint64_t>(piece));
                if (DGifGetLine(gif, indexes.data() + x, piece) != GIF_OK)
                    return stream.failure();
            }
            for (int x = 0; x < width; ++x)
                std::memcpy(&line[static_cast<size_t>(x) * 3], palette[indexes[x]], 3);
            rows.row(y, line.data());
            pace.done(++done);
        }
    return PictureRead::Read;
}

} // namespace picture
} // namespace manage
