// PNG, through libpng: rows as they stream, an interlaced picture pass by pass.
#include "kestrix_manager/manage/PictureReaders.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace manage {
namespace picture {
namespace {

struct PngState {
    bool tooLarge = false;
};

// libpng's errors end the read through its jump buffer; its messages are not ours to
// print, but the header's check warns of each bound passed before it fails. libpng only
// warns of a chunk past the memory limit below (a "benign" error, read on by default):
// here that ends the read, so the limit holds whatever chunk claims it.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp png, png_const_charp message) {
    if (std::strstr(message, "exceeds user limit"))
        static_cast<PngState*>(png_get_error_ptr(png))->tooLarge = true;
    if (std::strstr(message, "chunk data is too large") || std::strstr(message, "memory"))
        png_longjmp(png, 1);
}

// The bytes through the stream, which asks Cancel and bounds the body as they come.
void PngRead(png_structp png, png_bytep out, size_t count) {
    if (!static_cast<PictureStream*>(png_get_io_ptr(png))->readAll(out, count))
        png_error(png, "read");
}

// No chunk that is kept in memory whole may be larger (the pixel data is read as it
// streams, whatever its chunks' sizes).
constexpr png_alloc_size_t kPngChunkBytes = 8u << 20;

// libpng's state, freed however the read ends (a jump, an exception from the rows).
struct PngOwner {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngOwner() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

} // namespace

PictureRead ReadPng(PictureStream& stream, PictureRows& rows, ReadPace& pace) {
    PngState state;
    PngOwner owner;
    owner.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!owner.png)
        return PictureRead::Damaged;
    owner.info = png_create_info_struct(owner.png);
    png_structp png = owner.png;
    png_infop info = owner.info;
    std::vector<png_byte> line;  // made before the jump point, so a jump back frees it
    volatile PictureRead outcome = PictureRead::Damaged;
    if (!info || setjmp(png_jmpbuf(png))) {
        if (state.tooLarge)
            return PictureRead::TooLarge;
        return pace.stopped() != PictureRead::Read ? pace.stopped() : outcome;
    }
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(png, kPngChunkBytes);
    png_set_chunk_cache_max(png, 128);
    // Texts, profiles and every other chunk that changes no pixel are passed over unread:
    // only IHDR, PLTE, tRNS, IDAT and IEND are taken in.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, &stream, PngRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (const PictureRead size = SizeCheck(width, height); size != PictureRead::Read) {
        outcome = size;
        png_longjmp(png, 1);
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // An interlaced picture comes pass by pass, each a part of its rows' pixels: handed
    // over as they come, without the whole picture that joining them would need.
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 3)
        png_longjmp(png, 1);
    line.resize(static_cast<size_t>(width) * 3);
    rows.begin(static_cast<int>(width), static_cast<int>(height));
    const int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    auto passColumns = [&](int pass) { return interlaced ? PNG_PASS_COLS(width, pass) : width; };
    auto passRows = [&](int pass) { return interlaced ? PNG_PASS_ROWS(height, pass) : height; };
    std::uint64_t total = 0;
    for (int pass = 0; pass < passes; ++pass)
        total += passColumns(pass) ? passRows(pass) : 0;
    pace.setTotal(total);
    pace.startBody(stream.position);
    std::uint64_t done = 0;
    std::uint64_t made = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 columns = passColumns(pass);
        if (columns == 0)
            continue;  // libpng passes over a pass without pixels
        for (png_uint_32 r = 0; r < passRows(pass); ++r) {
            if (pace.stop(columns))
                png_longjmp(png, 1);
            pace.reach(made += columns);
            png_read_row(png, line.data(), nullptr);
            if (interlaced)
                rows.pixels(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)), PNG_PASS_START_COL(pass),
                            PNG_PASS_COL_OFFSET(pass), static_cast<int>(columns), line.data());
            else
                rows.row(static_cast<int>(r), line.data());
            pace.done(++done);
        }
    }
    return PictureRead::Read;
}

} // namespace picture
} // namespace manage
