#include "kestrix_manager/manage/PictureFile.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <gif_lib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace manage {
namespace {

enum class PictureKind { Png, Jpeg, Gif, Bmp, Other };

// The first bytes of a file, read once: the file is read as a stream from there on.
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

// Read when the size is within the bounds; a size of nothing is damage, not size.
PictureRead SizeCheck(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return PictureRead::Damaged;
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels)
        return PictureRead::TooLarge;
    return PictureRead::Read;
}

// The read's progress and its Cancel. The share of the rows read is reported only when
// it changes, so a tall picture does not flood the window. Cancel is asked before the
// first row, then every 32 rows and at least every kPixelsPerAsk pixels, so that wide
// rows and rows made in bulk ask it as often as narrow ones.
class ReadPace {
public:
    static constexpr std::uint64_t kPixelsPerAsk = std::uint64_t{1} << 18;

    ReadPace(const std::function<void(int)>& report, const std::function<bool()>& cancelled)
        : report_(report), cancelled_(cancelled) {}
    void setTotal(std::uint64_t rows) { total_ = rows; }
    // Before work on `pixels` pixels: true when the read stops here.
    bool stop(std::uint64_t pixels) {
        if (calls_++ % 32 == 0 || pixels_ + pixels >= kPixelsPerAsk) {
            pixels_ = 0;
            if (cancelled_ && cancelled_())
                return true;
        }
        pixels_ += pixels;
        return false;
    }
    // `done` of the total rows read.
    void done(std::uint64_t done) {
        const int percent = total_ ? static_cast<int>(std::min(done, total_) * 100 / total_) : 100;
        if (percent != shown_ && report_)
            report_(shown_ = percent);
    }

private:
    const std::function<void(int)>& report_;
    const std::function<bool()>& cancelled_;
    std::uint64_t total_ = 0;
    std::uint64_t calls_ = 0;
    std::uint64_t pixels_ = 0;
    int shown_ = -1;
};

// ---- PNG, through libpng.

struct PngState {
    bool tooLarge = false;
};

// libpng's errors end the read through its jump buffer; its messages are not ours to
// print, but the header's check warns of each bound passed before it fails.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp png, png_const_charp message) {
    if (std::strstr(message, "exceeds user limit"))
        static_cast<PngState*>(png_get_error_ptr(png))->tooLarge = true;
}

// No chunk that is kept in memory whole may be larger (the pixel data is read as it
// streams, whatever its chunks' sizes).
constexpr png_alloc_size_t kPngChunkBytes = 8u << 20;

PictureRead ReadPng(std::FILE* file, PictureRows& rows, ReadPace& pace) {
    PngState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!png)
        return PictureRead::Damaged;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> line;  // made before the jump point, so a jump back frees it
    volatile PictureRead outcome = PictureRead::Damaged;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return state.tooLarge ? PictureRead::TooLarge : outcome;
    }
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(png, kPngChunkBytes);
    png_set_chunk_cache_max(png, 128);
    // Texts, profiles and every other chunk that changes no pixel are passed over unread:
    // only IHDR, PLTE, tRNS, IDAT and IEND are taken in.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_init_io(png, file);
    png_set_sig_bytes(png, static_cast<int>(kHeadSize));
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
    std::uint64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 columns = passColumns(pass);
        if (columns == 0)
            continue;  // libpng passes over a pass without pixels
        for (png_uint_32 r = 0; r < passRows(pass); ++r) {
            if (pace.stop(columns)) {
                outcome = PictureRead::Cancelled;
                png_longjmp(png, 1);
            }
            png_read_row(png, line.data(), nullptr);
            if (interlaced)
                rows.pixels(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)), PNG_PASS_START_COL(pass),
                            PNG_PASS_COL_OFFSET(pass), static_cast<int>(columns), line.data());
            else
                rows.row(static_cast<int>(r), line.data());
            pace.done(++done);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return PictureRead::Read;
}

// ---- JPEG, through libjpeg.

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

// libjpeg calls its progress monitor for each row band of each scan it takes in, and
// for each row it gives: there the scans are counted and Cancel is asked, and either
// ends the read through the error's jump.
struct JpegProgress {
    jpeg_progress_mgr manager;
    ReadPace* pace;
    bool cancelled;
    bool tooManyScans;
};

void JpegMonitor(j_common_ptr common) {
    auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxJpegScans) {
        progress->tooManyScans = true;
        JpegExit(common);
    }
    // A call is a band of up to 16 rows while scans are taken in, a row when rows are given.
    if (progress->pace->stop(static_cast<std::uint64_t>(info->image_width) * 16)) {
        progress->cancelled = true;
        JpegExit(common);
    }
}

// What libjpeg keeps of a picture of several scans until its last: every component's
// coefficients, 64 of 2 bytes a block, in rows and columns of whole sampling units.
std::uint64_t JpegCoefficientBytes(const jpeg_decompress_struct& info) {
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundUp = [](std::uint64_t n, std::uint64_t unit) { return unit ? (n + unit - 1) / unit * unit : n; };
        bytes += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor)) *
                 DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

PictureRead ReadJpeg(std::FILE* file, const unsigned char* head, size_t headSize, PictureRows& rows,
                     ReadPace& pace) {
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
    JpegProgress progress{};
    progress.manager.progress_monitor = JpegMonitor;
    progress.pace = &pace;
    // Made before the jump point, so a jump back frees them.
    std::vector<JSAMPLE> line;
    std::vector<JSAMPLE> cmykLine;
    volatile PictureRead outcome = PictureRead::Damaged;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return progress.cancelled ? PictureRead::Cancelled : outcome;
    }
    jpeg_create_decompress(&info);
    info.src = &source.manager;
    info.progress = &progress.manager;
    // Nothing libjpeg keeps may pass this, whatever it asks for.
    info.mem->max_memory_to_use = static_cast<long>(kMaxJpegCoefficientBytes + (16u << 20));
    jpeg_read_header(&info, TRUE);
    // The size is known from the header: checked before anything of its size is taken.
    if (const PictureRead size = SizeCheck(info.image_width, info.image_height); size != PictureRead::Read) {
        outcome = size;
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    }
    if (jpeg_has_multiple_scans(&info) &&
        (static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxProgressiveJpegPixels ||
         JpegCoefficientBytes(info) > kMaxJpegCoefficientBytes)) {
        outcome = PictureRead::TooLarge;
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    }
    // CMYK is read as it is stored (Adobe's inverted form) and made into RGB below.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Decoded at full scale: libjpeg's DCT scaling saves little of a large photo's time
    // (most of it goes into the entropy decoding) and moves the screen of a sharp-edged
    // picture by several steps.
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width;
    const JDIMENSION height = info.output_height;
    if (SizeCheck(width, height) != PictureRead::Read || info.output_components != (cmyk ? 4 : 3))
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    line.resize(static_cast<size_t>(width) * 3);
    cmykLine.resize(cmyk ? static_cast<size_t>(width) * 4 : 0);
    rows.begin(static_cast<int>(width), static_cast<int>(height));
    pace.setTotal(height);
    while (info.output_scanline < height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = cmyk ? cmykLine.data() : line.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            JpegExit(reinterpret_cast<j_common_ptr>(&info));
        if (cmyk)
            for (JDIMENSION x = 0; x < width; ++x) {
                const unsigned k = cmykLine[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    line[x * 3 + c] = static_cast<JSAMPLE>(cmykLine[x * 4 + c] * k / 255);
            }
        rows.row(y, line.data());
        pace.done(info.output_scanline);
    }
    // What follows the last row (more scans, a trailer) changes no pixel: not read.
    jpeg_destroy_decompress(&info);
    return PictureRead::Read;
}

// ---- The file as a stream, for the GIF and BMP readers.

// The file as a stream of bytes with the head already read put in front; counts what it
// has given, so that a reader can tell where it stands.
struct PictureStream {
    std::FILE* file;
    const unsigned char* head;
    size_t headSize;
    std::uint64_t fileSize = 0;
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

// ---- GIF: the first frame, through giflib.

int GifRead(GifFileType* gif, GifByteType* out, int count) {
    return count <= 0 ? 0 : static_cast<int>(static_cast<PictureStream*>(gif->UserData)->read(out, static_cast<size_t>(count)));
}

PictureRead ReadGif(PictureStream& stream, PictureRows& rows, ReadPace& pace) {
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
    std::uint64_t done = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = frame.Interlace ? firstRow[pass] : 0; y < height; y += frame.Interlace ? rowStep[pass] : 1) {
            if (pace.stop(static_cast<std::uint64_t>(width)))
                return PictureRead::Cancelled;
            if (DGifGetLine(gif, indexes.data(), width) != GIF_OK)
                return PictureRead::Damaged;
            for (int x = 0; x < width; ++x)
                std::memcpy(&line[static_cast<size_t>(x) * 3], palette[indexes[x]], 3);
            rows.row(y, line.data());
            pace.done(++done);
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

// What a bitmap's headers say of its pixels.
struct BmpHeader {
    int width = 0;
    int height = 0;
    bool topDown = false;
    unsigned bits = 0;
    std::uint32_t compression = kBmpRgb;
    std::uint32_t coloursUsed = 0;
    std::uint32_t dataOffset = 0;
    bool core = false;  // OS/2's first header: 3-byte palette entries
    BmpChannel red, green, blue;

    bool rle() const { return compression == kBmpRle8 || compression == kBmpRle4; }
};

// The file header, the info header and the bit fields' masks. Damaged for a form no
// writer makes; TooLarge past the bounds.
PictureRead ReadBmpHeader(PictureStream& stream, BmpHeader& header) {
    unsigned char fileHeader[14];
    unsigned char info[124] = {};
    if (!stream.readAll(fileHeader, sizeof fileHeader) || !stream.readAll(info, 4))
        return PictureRead::Damaged;
    header.dataOffset = Le32(fileHeader + 10);
    const std::uint32_t infoSize = Le32(info);
    // The header forms there are: OS/2's 12 and 16 to 64 bytes, Windows' 40, 52, 56, 108 and 124.
    header.core = infoSize == 12;
    if (!(header.core || (infoSize >= 16 && infoSize <= 64) || infoSize == 108 || infoSize == 124))
        return PictureRead::Damaged;
    if (!stream.readAll(info + 4, infoSize - 4))
        return PictureRead::Damaged;
    std::int64_t width, height;
    if (header.core) {
        width = Le16(info + 4);
        height = Le16(info + 6);
        header.bits = Le16(info + 10);
    } else {
        width = static_cast<std::int32_t>(Le32(info + 4));
        height = static_cast<std::int32_t>(Le32(info + 8));
        header.bits = Le16(info + 14);
        if (infoSize >= 20)
            header.compression = Le32(info + 16);
        if (infoSize >= 36)
            header.coloursUsed = Le32(info + 32);
    }
    // OS/2's long header numbers its compressions otherwise past the run-length ones.
    const bool os2 = infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124;
    header.topDown = height < 0;
    if (header.topDown)
        height = -height;
    const std::uint32_t compression = header.compression;
    const unsigned bits = header.bits;
    const bool fields = compression == kBmpBitFields && !os2;
    if (width <= 0 || height <= 0)
        return PictureRead::Damaged;
    if ((compression == kBmpRle8 && bits != 8) || (compression == kBmpRle4 && bits != 4) ||
        (fields && bits != 16 && bits != 32) || (compression > kBmpRle4 && !fields) || (header.rle() && header.topDown))
        return PictureRead::Damaged;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return PictureRead::Damaged;
    if (const PictureRead size = SizeCheck(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
        size != PictureRead::Read)
        return size;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    if (bits == 16) {
        header.red.set(0x7C00);
        header.green.set(0x03E0);
        header.blue.set(0x001F);
    } else {
        header.red.set(0x00FF0000);
        header.green.set(0x0000FF00);
        header.blue.set(0x000000FF);
    }
    if (fields) {
        unsigned char masks[12];
        if (infoSize >= 52) {
            std::memcpy(masks, info + 40, sizeof masks);
        } else if (!stream.readAll(masks, sizeof masks)) {
            return PictureRead::Damaged;
        }
        header.red.set(Le32(masks));
        header.green.set(Le32(masks + 4));
        header.blue.set(Le32(masks + 8));
    }
    return PictureRead::Read;
}

// The colour table of a bitmap of up to 8 bits a pixel; false when it is not there whole.
bool ReadBmpPalette(PictureStream& stream, const BmpHeader& header, std::uint8_t (*palette)[3]) {
    if (header.bits > 8)
        return true;
    const std::uint32_t colours = header.coloursUsed ? header.coloursUsed : (1u << header.bits);
    if (colours > 256)
        return false;
    const size_t entry = header.core ? 3 : 4;
    unsigned char bytes[256 * 4];
    if (!stream.readAll(bytes, colours * entry))
        return false;
    for (std::uint32_t i = 0; i < colours; ++i) {
        palette[i][0] = bytes[i * entry + 2];
        palette[i][1] = bytes[i * entry + 1];
        palette[i][2] = bytes[i * entry];
    }
    return true;
}

// One stored row in RGB triples.
void BmpRowToRgb(const unsigned char* line, const BmpHeader& header, const std::uint8_t (*palette)[3],
                 std::uint8_t* out) {
    const unsigned bits = header.bits;
    for (int x = 0; x < header.width; ++x, out += 3) {
        switch (bits) {
        case 1:
        case 4:
        case 8: {
            const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
            const unsigned index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            std::memcpy(out, palette[index], 3);
            break;
        }
        case 16: {
            const std::uint32_t word = Le16(&line[x * 2]);
            out[0] = header.red.from16(word);
            out[1] = header.green.from16(word);
            out[2] = header.blue.from16(word);
            break;
        }
        case 24:
            out[0] = line[x * 3 + 2];
            out[1] = line[x * 3 + 1];
            out[2] = line[x * 3];
            break;
        default: {
            const std::uint32_t word = Le32(&line[x * 4]);
            out[0] = header.red.from32(word);
            out[1] = header.green.from32(word);
            out[2] = header.blue.from32(word);
            break;
        }
        }
    }
}

// Plain rows, each its full padded size in the file, from the bottom unless top-down.
PictureRead ReadBmpRows(PictureStream& stream, const BmpHeader& header, const std::uint8_t (*palette)[3],
                        PictureRows& rows, ReadPace& pace) {
    const size_t stride = static_cast<size_t>((static_cast<std::uint64_t>(header.width) * header.bits + 31) / 32 * 4);
    std::vector<unsigned char> stored(stride);
    std::vector<std::uint8_t> line(static_cast<size_t>(header.width) * 3);
    for (int done = 0; done < header.height; ++done) {
        if (pace.stop(static_cast<std::uint64_t>(header.width)))
            return PictureRead::Cancelled;
        if (!stream.readAll(stored.data(), stride))
            return PictureRead::Damaged;
        BmpRowToRgb(stored.data(), header, palette, line.data());
        rows.row(header.topDown ? done : header.height - 1 - done, line.data());
        pace.done(static_cast<std::uint64_t>(done) + 1);
    }
    return PictureRead::Read;
}

// A run-length coded bitmap (4 or 8 bits an index), rows from the bottom. Pixels that a
// jump passes over or a row's end leaves have the palette's first colour, as the
// toolkit gives them; pixels past a row's end are dropped. Rows a jump or the end
// passes over are handed on together, whatever their number.
PictureRead ReadBmpRle(PictureStream& stream, const BmpHeader& header, const std::uint8_t (*palette)[3],
                       PictureRows& rows, ReadPace& pace) {
    const int width = header.width;
    const int height = header.height;
    const bool four = header.compression == kBmpRle4;
    std::vector<std::uint8_t> blank(static_cast<size_t>(width) * 3);
    for (size_t i = 0; i < blank.size(); i += 3)
        std::memcpy(&blank[i], palette[0], 3);
    std::vector<std::uint8_t> line = blank;
    int x = 0;
    int row = 0;  // rows from the bottom
    // x stops at the row's end, so that no number of runs can make it overflow.
    auto put = [&](unsigned index) {
        if (x >= width)
            return;
        std::memcpy(&line[static_cast<size_t>(x) * 3], palette[index], 3);
        ++x;
    };
    // The row being made is handed on, and `count` - 1 rows of the first colour above
    // it; false when cancelled.
    auto endRows = [&](int count) {
        count = std::min(count, height - row);
        if (count <= 0)
            return true;
        if (pace.stop(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(count)))
            return false;
        rows.row(height - 1 - row, line.data());
        if (count > 1)
            rows.sameRows(height - row - count, count - 1, blank.data());
        row += count;
        line = blank;
        pace.done(static_cast<std::uint64_t>(row));
        return true;
    };
    unsigned char pair[2];
    while (row < height) {
        if (!stream.readAll(pair, 2))
            return PictureRead::Damaged;
        if (pair[0] > 0) {
            for (int i = 0; i < pair[0]; ++i)
                put(four ? ((i & 1) ? pair[1] & 0x0F : pair[1] >> 4) : pair[1]);
            continue;
        }
        bool going = true;
        switch (pair[1]) {
        case 0:  // end of the row
            x = 0;
            going = endRows(1);
            break;
        case 1:  // end of the picture
            going = endRows(height - row);
            break;
        case 2: {  // a jump right and up
            unsigned char delta[2];
            if (!stream.readAll(delta, 2))
                return PictureRead::Damaged;
            x = std::min(width, x + delta[0]);
            going = endRows(delta[1]);
            break;
        }
        default: {  // indexes as they stand, padded to an even number of bytes
            const int count = pair[1];
            const size_t bytes = four ? (static_cast<size_t>(count) + 1) / 2 : static_cast<size_t>(count);
            unsigned char run[256];
            if (!stream.readAll(run, bytes + (bytes & 1)))
                return PictureRead::Damaged;
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4) : run[i]);
            break;
        }
        }
        if (!going)
            return PictureRead::Cancelled;
    }
    return PictureRead::Read;
}

PictureRead ReadBmp(PictureStream& stream, PictureRows& rows, ReadPace& pace) {
    BmpHeader header;
    if (const PictureRead outcome = ReadBmpHeader(stream, header); outcome != PictureRead::Read)
        return outcome;
    std::uint8_t palette[256][3] = {};
    if (!ReadBmpPalette(stream, header, palette))
        return PictureRead::Damaged;
    if (header.dataOffset < stream.position || !stream.skip(header.dataOffset - stream.position))
        return PictureRead::Damaged;
    // Plain rows take their full size in the file: a file that does not hold them is cut
    // (or its size is made up), and is refused before its rows are read.
    const std::uint64_t stride = (static_cast<std::uint64_t>(header.width) * header.bits + 31) / 32 * 4;
    if (!header.rle() && stream.fileSize < stream.position + stride * static_cast<std::uint64_t>(header.height))
        return PictureRead::Damaged;
    rows.begin(header.width, header.height);
    pace.setTotal(static_cast<std::uint64_t>(header.height));
    return header.rle() ? ReadBmpRle(stream, header, palette, rows, pace)
                        : ReadBmpRows(stream, header, palette, rows, pace);
}

// A regular file opened for reading, or null. The open does not wait: a named pipe or a
// device given as a picture would hold it until a writer came, and is not a picture.
std::FILE* OpenRegularFile(const std::string& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    std::FILE* file = nullptr;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

// ---- Scaling.

// The span [start, end) of source pixels that new pixel `i` of `to` is made of when an
// axis of `from` pixels is made smaller, and the source pixels it reaches, from `first`
// to `last`.
struct AreaSpan {
    double start;
    double end;
    int first;
    int last;

    AreaSpan(int from, int to, int i) {
        const double ratio = static_cast<double>(from) / to;
        start = i * ratio;
        end = std::min<double>(from, (i + 1) * ratio);
        first = std::min(from - 1, static_cast<int>(start));
        last = std::max(first, std::min(from - 1, static_cast<int>(std::ceil(end)) - 1));
    }
    // How much of source pixel `s` lies inside: 1 for the pixels between the ends.
    double covered(int s) const { return std::max(0.0, std::min<double>(end, s + 1) - std::max<double>(start, s)); }
};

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
    if (to <= from) {
        // Each new pixel the average of the source pixels its span covers.
        for (int i = 0; i < to; ++i) {
            const AreaSpan span(from, to, i);
            taps.offset[i] = taps.weights.size();
            taps.first[i] = span.first;
            taps.count[i] = span.last - span.first + 1;
            for (int s = span.first; s <= span.last; ++s)
                taps.weights.push_back(static_cast<float>(span.covered(s) / ratio));
        }
        return taps;
    }
    for (int i = 0; i < to; ++i) {
        taps.offset[i] = taps.weights.size();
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
    return taps;
}

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// One axis made smaller, in whole numbers: new pixel i is made of source pixels
// first[i] to last[i], each weighing the part of it inside the span in 2^-shift steps.
// Only the span's ends are partly inside: the pixels between weigh `whole`. Sums of
// whole numbers come out the same in any order, so rows handed over from the bottom, in
// passes or in bulk make the very screen that rows from the top make.
struct AreaAxis {
    std::vector<int> first;
    std::vector<int> last;
    std::vector<std::uint64_t> firstWeight;
    std::vector<std::uint64_t> lastWeight;
    std::vector<std::uint64_t> total;  // the weights of new pixel i together
    std::uint64_t whole;

    AreaAxis(int from, int to, int shift) : whole(std::uint64_t{1} << shift) {
        for (int i = 0; i < to; ++i) {
            const AreaSpan span(from, to, i);
            const auto weigh = [&](int s) { return static_cast<std::uint64_t>(std::llround(span.covered(s) * whole)); };
            first.push_back(span.first);
            last.push_back(span.last);
            firstWeight.push_back(weigh(span.first));
            lastWeight.push_back(weigh(span.last));
            total.push_back(span.last == span.first
                                ? firstWeight.back()
                                : firstWeight.back() + lastWeight.back() +
                                      whole * static_cast<std::uint64_t>(span.last - span.first - 1));
        }
    }
    int size() const { return static_cast<int>(first.size()); }
    std::uint64_t weight(int i, int s) const {
        return s == first[i] ? firstWeight[i] : s == last[i] ? lastWeight[i] : whole;
    }
    // The weights of source pixels `from` to `to` (within new pixel i's) together.
    std::uint64_t weight(int i, int from, int to) const {
        if (from == to)
            return weight(i, from);
        std::uint64_t w = whole * static_cast<std::uint64_t>(to - from + 1);
        if (from == first[i])
            w -= whole - firstWeight[i];
        if (to == last[i])
            w -= whole - lastWeight[i];
        return w;
    }
    // The first new pixel whose span holds source pixel `s` (or reaches past it).
    int firstHolding(int s) const {
        return static_cast<int>(std::lower_bound(last.begin(), last.end(), s) - last.begin());
    }
};

// The bits that a count of the most source pixels a new pixel of `to` made of `from`
// may reach takes.
int SpanBits(int from, int to) {
    const std::uint64_t most = static_cast<std::uint64_t>(from) / static_cast<std::uint64_t>(to) + 2;
    int bits = 0;
    while ((std::uint64_t{1} << bits) < most)
        ++bits;
    return bits;
}

} // namespace

PictureRead ReadPictureFile(const std::string& path, PictureRows& rows,
                            const std::function<void(int percent)>& progress,
                            const std::function<bool()>& cancelled) {
    std::uint64_t size = 0;
    std::FILE* file = OpenRegularFile(path, size);
    if (!file)
        return PictureRead::NotAPicture;
    ReadPace pace(progress, cancelled);
    PictureRead outcome = PictureRead::NotAPicture;
    unsigned char head[kHeadSize] = {};
    const size_t got = std::fread(head, 1, kHeadSize, file);
    PictureStream stream{file, head, got, size};
    switch (KindOf(head, got)) {
    case PictureKind::Png:
        outcome = ReadPng(file, rows, pace);
        break;
    case PictureKind::Jpeg:
        outcome = ReadJpeg(file, head, got, rows, pace);
        break;
    case PictureKind::Gif:
        outcome = ReadGif(stream, rows, pace);
        break;
    case PictureKind::Bmp:
        outcome = ReadBmp(stream, rows, pace);
        break;
    case PictureKind::Other:
        break;
    }
    std::fclose(file);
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

// The sums of a picture made smaller, in whole numbers: each new pixel's channels the
// sum of its source pixels by their weights across and down so far, gathered one source
// row at a time: the row's sums across first (the pixels between a span's ends added
// as they stand, then weighed once), then added down into the new rows whose spans
// hold it. Weighed in 2^-16 steps, or coarser where a span is so large that the sums
// could pass 64 bits.
struct ScaledRows::Area {
    static int Shift(int fromWidth, int fromHeight, int width, int height) {
        const int bits = 8 + SpanBits(fromWidth, width) + SpanBits(fromHeight, height);
        return std::clamp((63 - bits) / 2, 0, 16);
    }

    int shift;
    AreaAxis across;
    AreaAxis down;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint64_t> line;

    Area(int fromWidth, int fromHeight, int width, int height)
        : shift(Shift(fromWidth, fromHeight, width, height)), across(fromWidth, width, shift),
          down(fromHeight, height, shift),
          sums(static_cast<size_t>(width) * height * 3), line(static_cast<size_t>(width) * 3) {}

    void acrossRow(const std::uint8_t* rgb) {
        const int columns = across.size();
        for (int x = 0; x < columns; ++x) {
            const int first = across.first[x];
            const int last = across.last[x];
            const std::uint8_t* p = rgb + static_cast<size_t>(first) * 3;
            std::uint64_t w = across.firstWeight[x];
            std::uint64_t r = w * p[0], g = w * p[1], b = w * p[2];
            if (last > first) {
                std::uint32_t innerR = 0, innerG = 0, innerB = 0;
                const std::uint8_t* end = rgb + static_cast<size_t>(last) * 3;
                for (p += 3; p < end; p += 3) {
                    innerR += p[0];
                    innerG += p[1];
                    innerB += p[2];
                }
                w = across.lastWeight[x];
                r += (static_cast<std::uint64_t>(innerR) << shift) + w * p[0];
                g += (static_cast<std::uint64_t>(innerG) << shift) + w * p[1];
                b += (static_cast<std::uint64_t>(innerB) << shift) + w * p[2];
            }
            line[x * 3] = r;
            line[x * 3 + 1] = g;
            line[x * 3 + 2] = b;
        }
    }
    // The line added down, into each new row whose span holds source rows `y` to `last`,
    // by their weights together.
    void addDown(int y, int last) {
        const size_t stride = line.size();
        for (int i = down.firstHolding(y); i < down.size() && down.first[i] <= last; ++i) {
            const std::uint64_t w = down.weight(i, std::max(y, down.first[i]), std::min(last, down.last[i]));
            std::uint64_t* target = sums.data() + static_cast<size_t>(i) * stride;
            for (size_t k = 0; k < stride; ++k)
                target[k] += w * line[k];
        }
    }
};

ScaledRows::ScaledRows(int width, int height) : width_(width), height_(height) {}

ScaledRows::~ScaledRows() = default;

void ScaledRows::begin(int width, int height) {
    area_.reset();
    small_ = RgbPicture();
    if (width <= 0 || height <= 0 || width_ <= 0 || height_ <= 0)
        return;
    if (width_ <= width && height_ <= height) {
        area_ = std::make_unique<Area>(width, height, width_, height_);
        return;
    }
    // Made larger on one side means no larger than the new size on either.
    small_.width = width;
    small_.height = height;
    small_.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
}

void ScaledRows::row(int y, const std::uint8_t* rgb) {
    if (area_) {
        area_->acrossRow(rgb);
        area_->addDown(y, y);
    } else if (!small_.rgb.empty()) {
        std::memcpy(small_.rgb.data() + static_cast<size_t>(y) * small_.width * 3, rgb,
                    static_cast<size_t>(small_.width) * 3);
    }
}

void ScaledRows::sameRows(int y, int count, const std::uint8_t* rgb) {
    if (count <= 0)
        return;
    if (!area_) {
        PictureRows::sameRows(y, count, rgb);
        return;
    }
    area_->acrossRow(rgb);
    area_->addDown(y, y + count - 1);
}

void ScaledRows::pixels(int y, int x, int step, int count, const std::uint8_t* rgb) {
    if (!area_) {
        for (int k = 0; k < count && !small_.rgb.empty(); ++k)
            std::memcpy(small_.rgb.data() + (static_cast<size_t>(y) * small_.width + x + k * step) * 3, rgb + k * 3, 3);
        return;
    }
    // Each pixel into the new columns whose spans hold it (one, or two where it is the
    // end of one span and the start of the next), walked along with the pixels.
    Area& area = *area_;
    const AreaAxis& across = area.across;
    std::fill(area.line.begin(), area.line.end(), 0);
    int column = across.firstHolding(x);
    for (int k = 0; k < count; ++k) {
        const int s = x + k * step;
        while (column < across.size() && across.last[column] < s)
            ++column;
        const std::uint8_t* p = rgb + static_cast<size_t>(k) * 3;
        for (int j = column; j < across.size() && across.first[j] <= s; ++j) {
            const std::uint64_t w = across.weight(j, s);
            area.line[j * 3] += w * p[0];
            area.line[j * 3 + 1] += w * p[1];
            area.line[j * 3 + 2] += w * p[2];
        }
    }
    area.addDown(y, y);
}

RgbPicture ScaledRows::result(const std::function<bool()>& cancelled) const {
    if (!area_)
        return small_.rgb.empty() ? RgbPicture() : ScalePicture(small_, width_, height_, cancelled);
    RgbPicture out;
    out.width = width_;
    out.height = height_;
    out.rgb.resize(area_->sums.size());
    // Each sum over the weights it was gathered by, rounded half up.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const std::uint64_t weights = area_->down.total[y] * area_->across.total[x];
            const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
            for (int c = 0; c < 3; ++c)
                out.rgb[at + c] = static_cast<std::uint8_t>(
                    weights ? std::min<std::uint64_t>(255, (area_->sums[at + c] + weights / 2) / weights) : 0);
        }
    return out;
}

} // namespace manage
