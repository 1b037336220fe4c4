#include "kestrix_manager/manage/PictureFile.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace manage {
namespace {

enum class PictureKind { Png, Jpeg, Gif, Bmp, Other };

// The first bytes of a file, read once: the file is read as a stream from there on (it
// need not be seekable).
constexpr size_t kHeadSize = 8;

PictureKind KindOf(const unsigned char* head, size_t got) {
    static const unsigned char png[kHeadSize] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got == kHeadSize && std::memcmp(head, png, kHeadSize) == 0)
        return PictureKind::Png;
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return PictureKind::Jpeg;
    if (got >= 6 && std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') && head[5] == 'a')
        return PictureKind::Gif;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M')
        return PictureKind::Bmp;
    return PictureKind::Other;
}

bool SizeAllowed(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width * height <= kMaxPicturePixels;
}

// Reports a share only when it changes, so a tall picture does not flood the window.
struct RowProgress {
    const std::function<void(int)>& report;
    std::uint64_t total;
    int shown = -1;
    void row(std::uint64_t done) {
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent != shown && report)
            report(shown = percent);
    }
};

// Whether a read stops before `row`: Cancel is asked every 32 rows, not on each.
bool CancelledAt(std::uint64_t row, const std::function<bool()>& cancelled) {
    return (row & 31) == 0 && cancelled && cancelled();
}

// libpng's errors end the read through its jump buffer; its messages are not ours to print.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

PictureRead ReadPng(std::FILE* file, RgbPicture& picture, RowProgress& progress,
                    const std::function<bool()>& cancelled) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return PictureRead::Damaged;
    png_infop info = png_create_info_struct(png);
    volatile PictureRead outcome = PictureRead::Damaged;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return outcome;
    }
    png_init_io(png, file);
    png_set_sig_bytes(png, static_cast<int>(kHeadSize));
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!SizeAllowed(width, height))
        png_longjmp(png, 1);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 3)
        png_longjmp(png, 1);
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    progress.total = static_cast<std::uint64_t>(passes) * height;
    std::uint64_t done = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y, ++done) {
            if (CancelledAt(y, cancelled)) {
                outcome = PictureRead::Cancelled;
                png_longjmp(png, 1);
            }
            png_read_row(png, picture.rgb.data() + static_cast<size_t>(y) * width * 3, nullptr);
            progress.row(done + 1);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    return PictureRead::Read;
}

// The stream's source with the bytes already read put in front, and the end of a cut
// file read as the end of the picture (the rows not there are left grey, as libjpeg's
// own file source does).
struct JpegSource {
    jpeg_source_mgr manager;
    std::FILE* file;
    const unsigned char* head;
    size_t headSize;
    bool headGiven;
    JOCTET buffer[4096];  // as libjpeg's own source: a read goes on with what has come
};

void JpegSourceStart(j_decompress_ptr) {}

boolean JpegSourceFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    if (!source->headGiven) {
        source->headGiven = true;
        source->manager.next_input_byte = source->head;
        source->manager.bytes_in_buffer = source->headSize;
        return TRUE;
    }
    size_t got = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
    if (got == 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count) {
    auto* source = &reinterpret_cast<JpegSource*>(info->src)->manager;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        JpegSourceFill(info);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void JpegSourceEnd(j_decompress_ptr) {}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegMessage(j_common_ptr) {}

PictureRead ReadJpeg(std::FILE* file, const unsigned char* head, size_t headSize, RgbPicture& picture,
                     RowProgress& progress, const std::function<bool()>& cancelled) {
    jpeg_decompress_struct info;
    JpegSource source{};
    source.file = file;
    source.head = head;
    source.headSize = headSize;
    source.manager.init_source = JpegSourceStart;
    source.manager.fill_input_buffer = JpegSourceFill;
    source.manager.skip_input_data = JpegSourceSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = JpegSourceEnd;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegExit;
    error.manager.output_message = JpegMessage;
    std::vector<JSAMPLE> cmykRow;  // made before the jump point, so a jump back frees it
    volatile PictureRead outcome = PictureRead::Damaged;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return outcome;
    }
    jpeg_create_decompress(&info);
    info.src = &source.manager;
    jpeg_read_header(&info, TRUE);
    // CMYK is read as it is stored (Adobe's inverted form) and made into RGB below.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width;
    const JDIMENSION height = info.output_height;
    if (!SizeAllowed(width, height) || info.output_components != (cmyk ? 4 : 3))
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    cmykRow.resize(cmyk ? static_cast<size_t>(width) * 4 : 0);
    progress.total = height;
    while (info.output_scanline < height) {
        if (CancelledAt(info.output_scanline, cancelled)) {
            outcome = PictureRead::Cancelled;
            JpegExit(reinterpret_cast<j_common_ptr>(&info));
        }
        JSAMPLE* out = picture.rgb.data() + static_cast<size_t>(info.output_scanline) * width * 3;
        JSAMPROW row = cmyk ? cmykRow.data() : out;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            JpegExit(reinterpret_cast<j_common_ptr>(&info));
        if (cmyk)
            for (JDIMENSION x = 0; x < width; ++x) {
                const unsigned k = cmykRow[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = static_cast<JSAMPLE>(cmykRow[x * 4 + c] * k / 255);
            }
        progress.row(info.output_scanline);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return PictureRead::Read;
}

// The file as a stream of bytes with the head already read put in front; counts what it
// has given, so that a reader can tell where it stands.
struct PictureStream {
    std::FILE* file;
    const unsigned char* head;
    size_t headSize;
    std::uint64_t fileSize = 0;  // 0: not known (not a regular file)
    size_t headGiven = 0;
    std::uint64_t position = 0;

    size_t read(void* out, size_t count) {
        auto* bytes = static_cast<unsigned char*>(out);
        size_t done = 0;
        if (headGiven < headSize) {
            done = std::min(count, headSize - headGiven);
            std::memcpy(bytes, head + headGiven, done);
            headGiven += done;
        }
        if (done < count)
            done += std::fread(bytes + done, 1, count - done, file);
        position += done;
        return done;
    }
    bool readAll(void* out, size_t count) { return read(out, count) == count; }
    // Passes over `count` bytes; false when the file ends first.
    bool skip(std::uint64_t count) {
        unsigned char buffer[4096];
        while (count > 0) {
            const size_t part = static_cast<size_t>(std::min<std::uint64_t>(count, sizeof buffer));
            if (!readAll(buffer, part))
                return false;
            count -= part;
        }
        return true;
    }
};

std::uint64_t RegularFileSize(std::FILE* file) {
    struct stat status;
    if (::fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// ---- GIF: the first frame, through giflib.

int GifRead(GifFileType* gif, GifByteType* out, int count) {
    return count <= 0 ? 0 : static_cast<int>(static_cast<PictureStream*>(gif->UserData)->read(out, static_cast<size_t>(count)));
}

PictureRead ReadGif(PictureStream& stream, RgbPicture& picture, RowProgress& progress,
                    const std::function<bool()>& cancelled) {
    int error = 0;
    GifFileType* gif = DGifOpen(&stream, GifRead, &error);
    if (!gif)
        return PictureRead::Damaged;
    struct Closer {
        GifFileType* gif;
        ~Closer() { DGifCloseFile(gif, nullptr); }
    } closer{gif};
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return PictureRead::Damaged;
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            return PictureRead::Damaged;  // the file ends before its first frame
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK)
            return PictureRead::Damaged;
        if (code == GRAPHICS_EXT_FUNC_CODE && block) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
        }
        while (block)
            if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                return PictureRead::Damaged;
    }
    if (DGifGetImageDesc(gif) != GIF_OK)
        return PictureRead::Damaged;
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || !SizeAllowed(frame.Width, frame.Height))
        return PictureRead::Damaged;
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
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    // An interlaced frame's rows come in four passes: every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    static const int firstRow[4] = {0, 4, 2, 1};
    static const int rowStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    progress.total = static_cast<std::uint64_t>(height);
    std::uint64_t done = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = frame.Interlace ? firstRow[pass] : 0; y < height; y += frame.Interlace ? rowStep[pass] : 1) {
            if (CancelledAt(static_cast<std::uint64_t>(done), cancelled))
                return PictureRead::Cancelled;
            if (DGifGetLine(gif, line.data(), width) != GIF_OK)
                return PictureRead::Damaged;
            std::uint8_t* out = picture.rgb.data() + static_cast<size_t>(y) * width * 3;
            for (int x = 0; x < width; ++x, out += 3)
                std::memcpy(out, palette[line[x]], 3);
            progress.row(++done);
        }
    return PictureRead::Read;
}

// ---- BMP: Windows and OS/2 bitmaps, read by our own bounded reader. Every size, offset
// and count from the headers is checked before it is used; the rows are read one by one.

std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// One colour channel of a 16- or 32-bit pixel as the toolkit takes it out: the masked
// bits moved down; from 16-bit pixels moved up again to fill eight bits.
struct BmpChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    void set(std::uint32_t m) {
        mask = m;
        shift = 0;
        bits = 0;
        if (!m)
            return;
        while (!(m & 1u)) {
            m >>= 1;
            ++shift;
        }
        int top = 0;
        for (int bit = 0; bit < 32; ++bit)
            if (mask & (1u << bit))
                top = bit;
        bits = top - shift + 1;
    }
    std::uint8_t from16(std::uint32_t word) const {
        const std::uint32_t v = (word & mask) >> shift;
        return static_cast<std::uint8_t>(bits <= 8 ? v << (8 - bits) : v >> (bits - 8));
    }
    std::uint8_t from32(std::uint32_t word) const { return static_cast<std::uint8_t>((word & mask) >> shift); }
};

enum : std::uint32_t { kBmpRgb = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3 };

// A run-length coded bitmap (4 or 8 bits an index), rows from the bottom. Pixels that a
// jump passes over or a row's end leaves have the palette's first colour, as the
// toolkit gives them; pixels past a row's end are dropped.
bool ReadBmpRle(PictureStream& stream, bool four, const std::uint8_t (*palette)[3], RgbPicture& picture,
                RowProgress& progress, const std::function<bool()>& cancelled, bool& wasCancelled) {
    const int width = picture.width;
    const int height = picture.height;
    // The first colour everywhere, in copies that double (a few large copies, whatever
    // the picture's shape).
    std::memcpy(picture.rgb.data(), palette[0], 3);
    for (size_t filled = 3; filled < picture.rgb.size(); filled *= 2)
        std::memcpy(picture.rgb.data() + filled, picture.rgb.data(), std::min(filled, picture.rgb.size() - filled));
    int x = 0;
    int row = 0;  // rows from the bottom
    // x stops at the row's end, so that no number of runs can make it overflow.
    auto put = [&](unsigned index) {
        if (x >= width)
            return;
        std::memcpy(picture.rgb.data() + (static_cast<size_t>(height - 1 - row) * width + x) * 3, palette[index], 3);
        ++x;
    };
    auto nextRows = [&](int count) {
        for (int i = 0; i < count && row < height; ++i) {
            ++row;
            progress.row(static_cast<std::uint64_t>(row));
            if (CancelledAt(static_cast<std::uint64_t>(row), cancelled)) {
                wasCancelled = true;
                return false;
            }
        }
        return true;
    };
    unsigned char pair[2];
    while (row < height) {
        if (!stream.readAll(pair, 2))
            return false;
        if (pair[0] > 0) {
            for (int i = 0; i < pair[0]; ++i)
                put(four ? ((i & 1) ? pair[1] & 0x0F : pair[1] >> 4) : pair[1]);
            continue;
        }
        switch (pair[1]) {
        case 0:  // end of the row
            x = 0;
            if (!nextRows(1))
                return false;
            break;
        case 1:  // end of the picture
            progress.row(static_cast<std::uint64_t>(height));
            return true;
        case 2: {  // a jump right and up
            unsigned char delta[2];
            if (!stream.readAll(delta, 2))
                return false;
            x = std::min(width, x + delta[0]);
            if (!nextRows(delta[1]))
                return false;
            break;
        }
        default: {  // indexes as they stand, padded to an even number of bytes
            const int count = pair[1];
            const size_t bytes = four ? (static_cast<size_t>(count) + 1) / 2 : static_cast<size_t>(count);
            unsigned char run[256];
            if (!stream.readAll(run, bytes + (bytes & 1)))
                return false;
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4) : run[i]);
            break;
        }
        }
    }
    return true;
}

PictureRead ReadBmp(PictureStream& stream, RgbPicture& picture, RowProgress& progress,
                    const std::function<bool()>& cancelled) {
    unsigned char fileHeader[14];
    unsigned char info[124] = {};
    if (!stream.readAll(fileHeader, sizeof fileHeader) || !stream.readAll(info, 4))
        return PictureRead::Damaged;
    const std::uint32_t dataOffset = Le32(fileHeader + 10);
    const std::uint32_t infoSize = Le32(info);
    // The header forms there are: OS/2's 12 and 16 to 64 bytes, Windows' 40, 52, 56, 108 and 124.
    const bool core = infoSize == 12;
    if (!(core || (infoSize >= 16 && infoSize <= 64) || infoSize == 108 || infoSize == 124))
        return PictureRead::Damaged;
    if (!stream.readAll(info + 4, infoSize - 4))
        return PictureRead::Damaged;
    std::int64_t width, height;
    unsigned bitCount;
    std::uint32_t compression = kBmpRgb, coloursUsed = 0;
    if (core) {
        width = Le16(info + 4);
        height = Le16(info + 6);
        bitCount = Le16(info + 10);
    } else {
        width = static_cast<std::int32_t>(Le32(info + 4));
        height = static_cast<std::int32_t>(Le32(info + 8));
        bitCount = Le16(info + 14);
        if (infoSize >= 20)
            compression = Le32(info + 16);
        if (infoSize >= 36)
            coloursUsed = Le32(info + 32);
    }
    // OS/2's long header numbers its compressions otherwise past the run-length ones.
    const bool os2 = infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124;
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || !SizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return PictureRead::Damaged;
    const bool rle = compression == kBmpRle8 || compression == kBmpRle4;
    const bool fields = compression == kBmpBitFields && !os2;
    if ((compression == kBmpRle8 && bitCount != 8) || (compression == kBmpRle4 && bitCount != 4) ||
        (fields && bitCount != 16 && bitCount != 32) || (compression > kBmpRle4 && !fields) || (rle && topDown))
        return PictureRead::Damaged;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return PictureRead::Damaged;
    BmpChannel red, green, blue;
    if (bitCount == 16) {
        red.set(0x7C00);
        green.set(0x03E0);
        blue.set(0x001F);
    } else {
        red.set(0x00FF0000);
        green.set(0x0000FF00);
        blue.set(0x000000FF);
    }
    if (fields) {
        unsigned char masks[12];
        if (infoSize >= 52) {
            std::memcpy(masks, info + 40, sizeof masks);
        } else if (!stream.readAll(masks, sizeof masks)) {
            return PictureRead::Damaged;
        }
        red.set(Le32(masks));
        green.set(Le32(masks + 4));
        blue.set(Le32(masks + 8));
    }
    std::uint8_t palette[256][3] = {};
    if (bitCount <= 8) {
        const std::uint32_t colours = coloursUsed ? coloursUsed : (1u << bitCount);
        if (colours > 256)
            return PictureRead::Damaged;
        const size_t entry = core ? 3 : 4;
        unsigned char bytes[256 * 4];
        if (!stream.readAll(bytes, colours * entry))
            return PictureRead::Damaged;
        for (std::uint32_t i = 0; i < colours; ++i) {
            palette[i][0] = bytes[i * entry + 2];
            palette[i][1] = bytes[i * entry + 1];
            palette[i][2] = bytes[i * entry];
        }
    }
    if (dataOffset < stream.position || !stream.skip(dataOffset - stream.position))
        return PictureRead::Damaged;
    const size_t stride = static_cast<size_t>((static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4);
    // Plain rows take their full size in the file: a file that does not hold them is cut
    // (or its size is made up), and no memory is taken for it.
    if (!rle && stream.fileSize && stream.fileSize < stream.position + static_cast<std::uint64_t>(stride) * height)
        return PictureRead::Damaged;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    progress.total = static_cast<std::uint64_t>(height);
    if (rle) {
        bool wasCancelled = false;
        if (ReadBmpRle(stream, compression == kBmpRle4, palette, picture, progress, cancelled, wasCancelled))
            return PictureRead::Read;
        return wasCancelled ? PictureRead::Cancelled : PictureRead::Damaged;
    }
    std::vector<unsigned char> line(stride);
    for (std::int64_t done = 0; done < height; ++done) {
        if (CancelledAt(static_cast<std::uint64_t>(done), cancelled))
            return PictureRead::Cancelled;
        if (!stream.readAll(line.data(), stride))
            return PictureRead::Damaged;
        const std::int64_t y = topDown ? done : height - 1 - done;
        std::uint8_t* out = picture.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        for (std::int64_t x = 0; x < width; ++x, out += 3) {
            switch (bitCount) {
            case 1:
            case 4:
            case 8: {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bitCount;
                const unsigned index = (line[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
                std::memcpy(out, palette[index], 3);
                break;
            }
            case 16: {
                const std::uint32_t word = Le16(&line[x * 2]);
                out[0] = red.from16(word);
                out[1] = green.from16(word);
                out[2] = blue.from16(word);
                break;
            }
            case 24:
                out[0] = line[x * 3 + 2];
                out[1] = line[x * 3 + 1];
                out[2] = line[x * 3];
                break;
            default: {
                const std::uint32_t word = Le32(&line[x * 4]);
                out[0] = red.from32(word);
                out[1] = green.from32(word);
                out[2] = blue.from32(word);
                break;
            }
            }
        }
        progress.row(static_cast<std::uint64_t>(done + 1));
    }
    return PictureRead::Read;
}

// The source pixels each new pixel of one axis is made of, with their weights.
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights per new pixel, from offset[i]
    std::vector<size_t> offset;
};

float Cubic(float x) {
    // Catmull-Rom: passes through the source pixels, no ringing beyond one pixel.
    x = std::fabs(x);
    if (x < 1.0f)
        return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
    if (x < 2.0f)
        return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
    return 0.0f;
}

AxisTaps MakeTaps(int from, int to) {
    AxisTaps taps;
    taps.first.resize(to);
    taps.count.resize(to);
    taps.offset.resize(to);
    const double ratio = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        taps.offset[i] = taps.weights.size();
        if (to <= from) {
            // The source span [i * ratio, (i + 1) * ratio), each pixel by how much of it lies inside.
            const double start = i * ratio;
            const double end = std::min<double>(from, (i + 1) * ratio);
            const int first = std::min(from - 1, static_cast<int>(start));
            const int last = std::max(first, std::min(from - 1, static_cast<int>(std::ceil(end)) - 1));
            taps.first[i] = first;
            taps.count[i] = last - first + 1;
            for (int s = first; s <= last; ++s) {
                const double cover = std::min<double>(end, s + 1) - std::max<double>(start, s);
                taps.weights.push_back(static_cast<float>(std::max(0.0, cover) / ratio));
            }
        } else {
            const double centre = (i + 0.5) * ratio - 0.5;
            const int base = static_cast<int>(std::floor(centre));
            const int first = std::max(0, base - 1);
            const int last = std::min(from - 1, base + 2);
            taps.first[i] = first;
            taps.count[i] = last - first + 1;
            float sum = 0.0f;
            for (int s = first; s <= last; ++s)
                sum += Cubic(static_cast<float>(centre - s));
            for (int s = first; s <= last; ++s)
                taps.weights.push_back(sum != 0.0f ? Cubic(static_cast<float>(centre - s)) / sum : 0.0f);
        }
    }
    return taps;
}

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

} // namespace

PictureRead ReadPictureFile(const std::string& path, RgbPicture& picture,
                            const std::function<void(int percent)>& progress,
                            const std::function<bool()>& cancelled) {
    picture = RgbPicture();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return PictureRead::NotAPicture;
    RowProgress rows{progress, 0};
    PictureRead outcome = PictureRead::NotAPicture;
    unsigned char head[kHeadSize] = {};
    const size_t got = std::fread(head, 1, kHeadSize, file);
    switch (KindOf(head, got)) {
    case PictureKind::Png:
        outcome = ReadPng(file, picture, rows, cancelled);
        break;
    case PictureKind::Jpeg:
        outcome = ReadJpeg(file, head, got, picture, rows, cancelled);
        break;
    case PictureKind::Gif: {
        PictureStream stream{file, head, got, RegularFileSize(file)};
        outcome = ReadGif(stream, picture, rows, cancelled);
        break;
    }
    case PictureKind::Bmp: {
        PictureStream stream{file, head, got, RegularFileSize(file)};
        outcome = ReadBmp(stream, picture, rows, cancelled);
        break;
    }
    case PictureKind::Other:
        break;
    }
    std::fclose(file);
    if (outcome != PictureRead::Read)
        picture = RgbPicture();
    return outcome;
}

RgbPicture ScalePicture(const RgbPicture& picture, int width, int height, const std::function<bool()>& cancelled) {
    RgbPicture out;
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0)
        return out;
    const AxisTaps across = MakeTaps(picture.width, width);
    const AxisTaps down = MakeTaps(picture.height, height);
    // Across first, row by row of the source, then down.
    std::vector<float> rows(static_cast<size_t>(width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        if ((y & 63) == 0 && cancelled && cancelled())
            return out;
        const std::uint8_t* in = picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3;
        float* row = rows.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            float r = 0, g = 0, b = 0;
            const float* w = across.weights.data() + across.offset[x];
            const std::uint8_t* p = in + static_cast<size_t>(across.first[x]) * 3;
            for (int k = 0; k < across.count[x]; ++k, p += 3) {
                r += w[k] * p[0];
                g += w[k] * p[1];
                b += w[k] * p[2];
            }
            row[x * 3] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const float* w = down.weights.data() + down.offset[y];
        std::uint8_t* target = out.rgb.data() + static_cast<size_t>(y) * stride;
        for (size_t i = 0; i < stride; ++i) {
            float v = 0;
            const float* column = rows.data() + static_cast<size_t>(down.first[y]) * stride + i;
            for (int k = 0; k < down.count[y]; ++k, column += stride)
                v += w[k] * *column;
            target[i] = ToByte(v);
        }
    }
    return out;
}

} // namespace manage
