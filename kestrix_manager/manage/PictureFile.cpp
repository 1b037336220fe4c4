#include "kestrix_manager/manage/PictureFile.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace manage {
namespace {

enum class PictureKind { Png, Jpeg, Other };

// The first bytes of a file, read once: the file is read as a stream from there on (it
// need not be seekable).
constexpr size_t kHeadSize = 8;

PictureKind KindOf(const unsigned char* head, size_t got) {
    static const unsigned char png[kHeadSize] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got == kHeadSize && std::memcmp(head, png, kHeadSize) == 0)
        return PictureKind::Png;
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return PictureKind::Jpeg;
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
            if ((y & 31) == 0 && cancelled && cancelled()) {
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
    JOCTET buffer[65536];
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
        if ((info.output_scanline & 31) == 0 && cancelled && cancelled()) {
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
        return PictureRead::NotThisReader;
    RowProgress rows{progress, 0};
    PictureRead outcome = PictureRead::NotThisReader;
    unsigned char head[kHeadSize] = {};
    const size_t got = std::fread(head, 1, kHeadSize, file);
    switch (KindOf(head, got)) {
    case PictureKind::Png:
        outcome = ReadPng(file, picture, rows, cancelled);
        break;
    case PictureKind::Jpeg:
        outcome = ReadJpeg(file, head, got, picture, rows, cancelled);
        break;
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
