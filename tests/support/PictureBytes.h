#pragma once
// Picture files made for the picture readers' tests and benches. BMP and GIF made byte by
// byte: each form a writer may choose (header sizes, bit depths, row order, run-length
// coding, bit fields, interlacing, transparency), from one pattern of palette indexes.
// PNG and JPEG made through libpng and libjpeg from rows a function gives. Hostile forms
// made of them: headers claiming sizes the data is not, chunks claiming gigabytes, scans
// repeated.
#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kxtest {

struct PaletteColour {
    std::uint8_t r, g, b;
};

// `count` colours, each unlike its neighbours.
inline std::vector<PaletteColour> PatternPalette(int count) {
    std::vector<PaletteColour> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back({static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(i * 91 + 5),
                           static_cast<std::uint8_t>(255 - i * 53)});
    return colours;
}

// The palette index of pixel (x, y) of a pattern of `colours` colours: rows differ, so a
// picture upside down or shifted does not match.
inline int PatternIndex(int x, int y, int colours) { return (x * 7 + y * 13 + (x * y) % 5) % colours; }

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct BmpForm {
    int width = 13;
    int height = 9;
    int bits = 24;               // 1, 4, 8, 16, 24, 32
    int infoSize = 40;           // 12, 40, 108, 124
    bool topDown = false;
    int compression = 0;         // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
    int coloursUsed = 0;         // the header's count; 0: all 2^bits
    std::uint32_t masks[3] = {0, 0, 0};  // bit fields: red, green, blue
    int gap = 0;                 // bytes between the palette and the pixels
};

// The pixel value of pattern pixel (x, y) for direct colour depths: its colour packed by
// the masks (16 bits: 5-5-5 unless bit fields say otherwise).
inline std::uint32_t BmpPackedPixel(const BmpForm& form, const PaletteColour& c) {
    std::uint32_t masks[3] = {form.masks[0], form.masks[1], form.masks[2]};
    if (form.compression != 3) {
        if (form.bits == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000;
            masks[1] = 0x00FF00;
            masks[2] = 0x0000FF;
        }
    }
    const std::uint8_t values[3] = {c.r, c.g, c.b};
    std::uint32_t word = 0;
    for (int k = 0; k < 3; ++k) {
        std::uint32_t mask = masks[k];
        if (!mask)
            continue;
        int shift = 0;
        while (!((mask >> shift) & 1u))
            ++shift;
        int bits = 0;
        while (bits + shift < 32 && ((mask >> (shift + bits)) & 1u))
            ++bits;
        const std::uint32_t v = bits >= 8 ? static_cast<std::uint32_t>(values[k]) << (bits - 8) : values[k] >> (8 - bits);
        word |= (v << shift) & mask;
    }
    return word;
}

// A BMP of the pattern in `form`. RLE forms code each row as runs of equal indexes and
// stretches as they stand, with one jump (delta) in the third row's middle when `delta`.
inline std::string BmpBytes(const BmpForm& form, bool delta = false) {
    const bool indexed = form.bits <= 8;
    const int colours = indexed ? (form.coloursUsed ? form.coloursUsed : 1 << form.bits) : 64;
    const std::vector<PaletteColour> palette = PatternPalette(colours);
    std::string info;
    if (form.infoSize == 12) {
        PutLe(info, 12, 4);
        PutLe(info, form.width, 2);
        PutLe(info, form.height, 2);
        PutLe(info, 1, 2);
        PutLe(info, form.bits, 2);
    } else {
        PutLe(info, form.infoSize, 4);
        PutLe(info, form.width, 4);
        PutLe(info, static_cast<std::uint32_t>(form.topDown ? -form.height : form.height), 4);
        PutLe(info, 1, 2);
        PutLe(info, form.bits, 2);
        PutLe(info, form.compression, 4);
        PutLe(info, 0, 4);       // image size: may be 0 for plain pixels
        PutLe(info, 2835, 4);
        PutLe(info, 2835, 4);
        PutLe(info, form.coloursUsed, 4);
        PutLe(info, 0, 4);
        if (form.infoSize >= 52)
            for (std::uint32_t mask : form.masks)
                PutLe(info, mask, 4);
        info.resize(form.infoSize, '\0');
        if (form.infoSize == 40 && form.compression == 3)
            for (std::uint32_t mask : form.masks)
                PutLe(info, mask, 4);
    }
    std::string table;
    if (indexed)
        for (const auto& c : palette) {
            table.push_back(static_cast<char>(c.b));
            table.push_back(static_cast<char>(c.g));
            table.push_back(static_cast<char>(c.r));
            if (form.infoSize != 12)
                table.push_back('\0');
        }
    table.append(form.gap, '\x5A');
    std::string pixels;
    for (int row = 0; row < form.height; ++row) {
        const int y = form.topDown ? row : form.height - 1 - row;
        if (form.compression == 1 || form.compression == 2) {
            const bool four = form.compression == 2;
            int x = 0;
            if (delta && y == 2 && form.width > 6) {
                // Runs up to the middle, then a jump over two pixels to the row's end.
                const int half = form.width / 2;
                for (; x < half; ++x) {
                    const int i = PatternIndex(x, y, colours);
                    pixels.push_back('\x01');
                    pixels.push_back(static_cast<char>(four ? (i << 4) : i));
                }
                pixels.append("\x00\x02\x02\x00", 4);
                x += 2;
            }
            // With `delta`, the fifth row also ends in its middle.
            const int end = delta && y == 4 ? form.width / 2 : form.width;
            while (x < end) {
                // Every third row as it stands, the next as runs of one index repeated,
                // the next as runs of one (or two, four bits each).
                if (y % 3 == 1 && end - x >= 3) {
                    const int count = std::min(end - x, 40);
                    pixels.push_back('\0');
                    pixels.push_back(static_cast<char>(count));
                    std::string run;
                    for (int k = 0; k < count; ++k) {
                        const int i = PatternIndex(x + k, y, colours);
                        if (!four)
                            run.push_back(static_cast<char>(i));
                        else if (k % 2 == 0)
                            run.push_back(static_cast<char>(i << 4));
                        else
                            run.back() = static_cast<char>(run.back() | i);
                    }
                    if (run.size() % 2)
                        run.push_back('\0');
                    pixels += run;
                    x += count;
                } else if (y % 3 == 2) {
                    // A run of one index repeated (not the pattern: the readers are
                    // compared with each other there, not with the pattern).
                    const int count = std::min(end - x, 5);
                    const int i = PatternIndex(x, y, colours);
                    pixels.push_back(static_cast<char>(count));
                    pixels.push_back(static_cast<char>(four ? (i << 4) | ((i + 1) % colours) : i));
                    x += count;
                } else if (four && x + 1 < end) {
                    pixels.push_back('\x02');
                    pixels.push_back(
                        static_cast<char>((PatternIndex(x, y, colours) << 4) | PatternIndex(x + 1, y, colours)));
                    x += 2;
                } else {
                    const int i = PatternIndex(x, y, colours);
                    pixels.push_back('\x01');
                    pixels.push_back(static_cast<char>(four ? i << 4 : i));
                    x += 1;
                }
            }
            pixels.append(row + 1 == form.height ? std::string("\x00\x01", 2) : std::string("\x00\x00", 2));
            continue;
        }
        std::string line;
        if (indexed) {
            int bitsDone = 0;
            for (int x = 0; x < form.width; ++x) {
                const int i = PatternIndex(x, y, colours);
                if (bitsDone % 8 == 0)
                    line.push_back('\0');
                line.back() = static_cast<char>(line.back() | (i << (8 - form.bits - bitsDone % 8)));
                bitsDone += form.bits;
            }
        } else {
            for (int x = 0; x < form.width; ++x) {
                const PaletteColour c = palette[PatternIndex(x, y, colours)];
                if (form.bits == 24) {
                    line.push_back(static_cast<char>(c.b));
                    line.push_back(static_cast<char>(c.g));
                    line.push_back(static_cast<char>(c.r));
                } else {
                    PutLe(line, BmpPackedPixel(form, c) | (form.bits == 32 && form.compression != 3 ? 0x80000000u : 0),
                          form.bits / 8);
                }
            }
        }
        line.resize((line.size() + 3) / 4 * 4, '\0');
        pixels += line;
    }
    std::string file = "BM";
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + table.size());
    PutLe(file, static_cast<std::uint32_t>(offset + pixels.size()), 4);
    PutLe(file, 0, 4);
    PutLe(file, offset, 4);
    return file + info + table + pixels;
}

struct GifForm {
    int width = 21;
    int height = 19;
    int colours = 16;  // a power of two, 2 to 256
    bool interlaced = false;
    int transparent = -1;  // the transparent index, or none
    bool magentaInPalette = false;  // one colour of the palette is magenta itself
    bool localMap = false;  // the frame's own colour map in place of the global one
};

// A GIF of one frame of the pattern.
inline std::string GifBytes(const GifForm& form) {
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes,
                                [](GifFileType* g, const GifByteType* data, int length) {
                                    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data),
                                                                                   static_cast<size_t>(length));
                                    return length;
                                },
                                &error);
    std::vector<GifColorType> colours;
    for (const auto& c : PatternPalette(form.colours))
        colours.push_back({c.r, c.g, c.b});
    if (form.magentaInPalette)
        colours[1] = {255, 0, 255};
    ColorMapObject* map = GifMakeMapObject(form.colours, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, form.width, form.height, 8, 0, form.localMap ? nullptr : map);
    if (form.transparent >= 0) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.TransparentColor = form.transparent;
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
    }
    EGifPutImageDesc(gif, 0, 0, form.width, form.height, form.interlaced, form.localMap ? map : nullptr);
    static const int firstRow[4] = {0, 4, 2, 1};
    static const int rowStep[4] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(form.width);
    for (int pass = 0; pass < (form.interlaced ? 4 : 1); ++pass)
        for (int y = form.interlaced ? firstRow[pass] : 0; y < form.height; y += form.interlaced ? rowStep[pass] : 1) {
            for (int x = 0; x < form.width; ++x)
                line[x] = static_cast<GifPixelType>(PatternIndex(x, y, form.colours));
            EGifPutLine(gif, line.data(), form.width);
        }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

// A GIF of one frame of `rgb` (width x height triples, rows from the top) in its own
// colours; empty when it has more than 256.
inline std::string GifBytesOf(const unsigned char* rgb, int width, int height) {
    std::vector<GifColorType> colours;
    std::vector<GifPixelType> indexes(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < indexes.size(); ++i) {
        const GifColorType c{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
        size_t k = 0;
        while (k < colours.size() &&
               !(colours[k].Red == c.Red && colours[k].Green == c.Green && colours[k].Blue == c.Blue))
            ++k;
        if (k == colours.size()) {
            if (k == 256)
                return "";
            colours.push_back(c);
        }
        indexes[i] = static_cast<GifPixelType>(k);
    }
    int size = 2;
    while (size < static_cast<int>(colours.size()))
        size *= 2;
    colours.resize(size, GifColorType{0, 0, 0});
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes,
                                [](GifFileType* g, const GifByteType* data, int length) {
                                    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data),
                                                                                   static_cast<size_t>(length));
                                    return length;
                                },
                                &error);
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y)
        EGifPutLine(gif, indexes.data() + static_cast<size_t>(y) * width, width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

// Gives row `y` of a picture being made: its bytes, as many as the row holds.
using RowMaker = std::function<void(int y, std::vector<std::uint8_t>& row)>;

// A photo's kind of row, quick to make: smooth gradients, fine texture and a little
// noise, so that no format makes it trivially small.
inline void PhotoRow(int y, std::vector<std::uint8_t>& row) {
    std::uint32_t noise = 2654435761u * static_cast<std::uint32_t>(y + 1);
    const int width = static_cast<int>(row.size() / 3);
    for (int x = 0; x < width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int n = static_cast<int>(noise >> 29);
        row[x * 3] = static_cast<std::uint8_t>(x / 24 + ((x ^ y) & 7) + n);
        row[x * 3 + 1] = static_cast<std::uint8_t>(y / 16 + ((x + y) & 3) + n);
        row[x * 3 + 2] = static_cast<std::uint8_t>((x + y) / 40 + n);
    }
}

// What `write` writes to a stream, as bytes.
inline std::string BytesWrittenBy(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = ::open_memstream(&buffer, &size);
    write(stream);
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// A PNG of `width` x `height`, 8 bits a channel, RGB (RGBA when `alpha`), written to
// `out` as `row` makes its rows, at zlib's compression `level`.
inline void WritePng(std::FILE* out, int width, int height, bool alpha, bool interlaced, const RowMaker& row,
                     int level = 6) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    std::vector<std::uint8_t> line(static_cast<size_t>(width) * (alpha ? 4 : 3));
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            row(y, line);
            png_write_row(png, line.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

inline std::string PngBytesOf(int width, int height, bool alpha, bool interlaced, const RowMaker& row,
                              int level = 6) {
    return BytesWrittenBy([&](std::FILE* out) { WritePng(out, width, height, alpha, interlaced, row, level); });
}

// A JPEG of `width` x `height` RGB rows made by `row`, baseline or progressive, at
// `quality`, written to `out`.
inline void WriteJpeg(std::FILE* out, int width, int height, bool progressive, int quality, const RowMaker& row) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> line(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        row(static_cast<int>(info.next_scanline), line);
        JSAMPROW rows = line.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

inline std::string JpegBytesOf(int width, int height, bool progressive, int quality, const RowMaker& row) {
    return BytesWrittenBy([&](std::FILE* out) { WriteJpeg(out, width, height, progressive, quality, row); });
}

// `bytes` with `value` written little-endian over `size` bytes at `at`.
inline std::string Patched(std::string bytes, size_t at, std::uint32_t value, int size = 4) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

inline std::string BigEndian16(std::string bytes, size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
    return bytes;
}

// The JPEG's frame header said to be `width` x `height`.
inline std::string JpegClaiming(std::string jpeg, unsigned width, unsigned height) {
    size_t frame = jpeg.find("\xFF\xC2");
    if (frame == std::string::npos)
        frame = jpeg.find("\xFF\xC0");
    return BigEndian16(BigEndian16(jpeg, frame + 5, height), frame + 7, width);
}

// A progressive JPEG whose first scan (its header and data) comes `times` times more.
inline std::string JpegFirstScanRepeated(const std::string& jpeg, int times) {
    const size_t scan = jpeg.find("\xFF\xDA");
    size_t next = scan + 2;
    while (!(static_cast<unsigned char>(jpeg[next]) == 0xFF && jpeg[next + 1] != 0 &&
             (static_cast<unsigned char>(jpeg[next + 1]) & 0xF8) != 0xD0))
        ++next;
    std::string out = jpeg.substr(0, next);
    for (int i = 0; i < times; ++i)
        out += jpeg.substr(scan, next - scan);
    return out + jpeg.substr(next);
}

// A PNG chunk of kind `type` holding `data`, with its length and CRC.
inline std::string PngChunk(const std::string& type, const std::string& data) {
    std::string out;
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<char>((data.size() >> shift) & 0xFF));
    out += type + data;
    const std::string crcOver = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(crcOver.data()), static_cast<uInt>(crcOver.size()));
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<char>((crc >> shift) & 0xFF));
    return out;
}

// A PNG of 1 x 1 whose next chunk, of kind `kind`, says it holds `length` bytes.
inline std::string PngWithChunkClaiming(const char* kind, std::uint32_t length) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    bytes += PngChunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
    for (int shift : {24, 16, 8, 0})
        bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    return bytes + kind + "Comment";
}

// The PNG's header said to be `width` x `height` (its CRC made anew), its data as it was.
inline std::string PngClaiming(std::string png, std::uint32_t width, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    return png;
}

// Pictures whose bodies make no pixels, of about `bytes` bytes: a GIF of LZW clear codes
// only (a 1 x 1 screen with 256 colours and a 1 x 1 frame of minimum code size 2, its
// 255-byte sub-blocks holding only the 3-bit clear code; no end code, no trailer).
inline std::string GifOfClearCodesOnly(size_t bytes) {
    std::string out("GIF89a\x01\0\x01\0\xF7\0\0", 13);
    out += std::string(256 * 3, '\x40');
    out += std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02", 11);
    // Code 4 in 3 bits, low bits first: eight codes in three bytes.
    std::string block(1, '\xFF');
    for (int i = 0; i < 85; ++i)
        block += std::string("\x24\x49\x92", 3);
    while (out.size() < bytes)
        out += block;
    return out;
}

// A run-length BMP (8 or 4 bits an index) of 1 x 1 whose runs all pass the row's end
// (`FF 07` pairs), then the picture's end.
inline std::string RleRunsPastTheRow(int bits, size_t bytes) {
    BmpForm form;
    form.width = 1;
    form.height = 1;
    form.bits = bits;
    form.compression = bits == 8 ? 1 : 2;
    std::string out = BmpBytes(form);
    const std::uint32_t offset = static_cast<unsigned char>(out[10]) | static_cast<unsigned char>(out[11]) << 8 |
                                 static_cast<unsigned char>(out[12]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(out[13])) << 24;
    out.resize(offset);
    const std::string pairs = [] {
        std::string run;
        for (int i = 0; i < 4096; ++i)
            run += "\xFF\x07";
        return run;
    }();
    while (out.size() < bytes)
        out += pairs;
    return out + std::string("\x00\x01", 2);
}

// A PNG of a 1 x 1 header and then only empty IDAT chunks.
inline std::string PngOfEmptyDataChunks(size_t bytes) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    out += PngChunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
    const std::string empty = PngChunk("IDAT", "");
    std::string many;
    for (int i = 0; i < 4096; ++i)
        many += empty;
    while (out.size() < bytes)
        out += many;
    return out;
}

} // namespace kxtest
