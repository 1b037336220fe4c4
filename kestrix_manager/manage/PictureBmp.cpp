// BMP: Windows and OS/2 bitmaps, read by our own bounded reader. Every size, offset and
// count from the headers is checked before it is used; the rows are read one by one.
#include "kestrix_manager/manage/PictureReaders.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace manage {
namespace picture {
namespace {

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
        pace.reach((static_cast<std::uint64_t>(done) + 1) * static_cast<std::uint64_t>(header.width));
        if (!stream.readAll(stored.data(), stride))
            return stream.failure();
        BmpRowToRgb(stored.data(), header, palette, line.data());
        rows.row(header.topDown ? done : header.height - 1 - done, line.data());
        pace.done(static_cast<std::uint64_t>(done) + 1);
    }
    return PictureRead::Read;
}

// A run-length coded bitmap (4 or 8 bits an index), rows from the bottom. Pixels that a
// jump passes over or a row's end leaves have the palette's first colour, as the
// toolkit gives them; pixels past a row's end are dropped, and a run stops there. Rows a
// jump or the end passes over are handed on together, whatever their number. Runs that
// make nothing (past a row's end, jumps of nothing) read on within the body's bound.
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
    // The pixels made so far, for the body's bound.
    auto reach = [&] { pace.reach(static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(width) + x); };
    // `count` indexes from `index(i)`, as far as the row's end: x never passes it, so
    // that no number of runs can make it overflow or loop past it.
    auto put = [&](int count, auto index) {
        count = std::min(count, width - x);
        for (int i = 0; i < count; ++i, ++x)
            std::memcpy(&line[static_cast<size_t>(x) * 3], palette[index(i)], 3);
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
        reach();
        if (!stream.readAll(pair, 2))
            return stream.failure();
        if (pair[0] > 0) {
            const unsigned char value = pair[1];
            put(pair[0], [&](int i) { return four ? ((i & 1) ? value & 0x0F : value >> 4) : value; });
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
                return stream.failure();
            x = std::min(width, x + delta[0]);
            going = endRows(delta[1]);
            break;
        }
        default: {  // indexes as they stand, padded to an even number of bytes
            const int count = pair[1];
            const size_t bytes = four ? (static_cast<size_t>(count) + 1) / 2 : static_cast<size_t>(count);
            unsigned char run[256];
            if (!stream.readAll(run, bytes + (bytes & 1)))
                return stream.failure();
            put(count, [&](int i) { return four ? ((i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4) : run[i]; });
            break;
        }
        }
        if (!going)
            return PictureRead::Cancelled;
    }
    return PictureRead::Read;
}

} // namespace

PictureRead ReadBmp(PictureStream& stream, PictureRows& rows, ReadPace& pace) {
    BmpHeader header;
    if (const PictureRead outcome = ReadBmpHeader(stream, header); outcome != PictureRead::Read)
        return outcome;
    std::uint8_t palette[256][3] = {};
    if (!ReadBmpPalette(stream, header, palette))
        return PictureRead::Damaged;
    if (header.dataOffset < stream.position)
        return PictureRead::Damaged;
    if (!stream.skip(header.dataOffset - stream.position))
        return stream.failure();
    // Plain rows take their full size in the file: a file that does not hold them is cut
    // (or its size is made up), and is refused before its rows are read.
    const std::uint64_t stride = (static_cast<std::uint64_t>(header.width) * header.bits + 31) / 32 * 4;
    if (!header.rle() && stream.fileSize < stream.position + stride * static_cast<std::uint64_t>(header.height))
        return PictureRead::Damaged;
    rows.begin(header.width, header.height);
    pace.setTotal(static_cast<std::uint64_t>(header.height));
    pace.startBody(stream.position);
    return header.rle() ? ReadBmpRle(stream, header, palette, rows, pace)
                        : ReadBmpRows(stream, header, palette, rows, pace);
}

} // namespace picture
} // namespace manage
