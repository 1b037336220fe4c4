#pragma once
// Gzip members made with zlib's compressor, for tests of the gunzip transformation.
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace kxtest {

// One gzip member holding `text`. With `named`, the header also carries a file name, a
// comment, an extra field and a header CRC, so every optional header part is exercised.
inline std::string GzipMember(const std::string& text, bool named = false, int level = Z_BEST_SPEED) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    gz_header h{};
    static Bytef extra[] = {'K', 'X', 2, 0, 1, 2};
    static Bytef name[] = "log0001.csv";
    static Bytef comment[] = "made by a test";
    if (named) {
        h.extra = extra;
        h.extra_len = sizeof extra;
        h.name = name;
        h.comment = comment;
        h.hcrc = 1;
        deflateSetHeader(&z, &h);
    }
    std::string out(deflateBound(&z, text.size()) + 256, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Log-like text: numbered CSV lines.
inline std::string LogText(size_t lines, unsigned seed = 1) {
    std::string s = "time,rpm,boost,afr\n";
    for (size_t i = 0; i < lines; ++i)
        s += std::to_string(i) + "," + std::to_string((i * 37 + seed) % 7000) + "," +
             std::to_string((i * 13 + seed) % 250) + ",14." + std::to_string((i + seed) % 10) + "\n";
    return s;
}

} // namespace kxtest
