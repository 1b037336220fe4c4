/*
 * Computes MD5 digests as lowercase hex text, either over a memory buffer or over a file read in 1
 * MiB blocks. Both paths feed an Md5State through Update, which hands whole 64-byte blocks to
 * Transform and keeps any remainder buffered. Each path then calls Finish once, which pads the
 * input and formats the digest. Finish ends a state, and a state is never updated after it.
 */
#include "Util/Md5.h"

#include "Util/FileHandler.h"
#include "Util/Security/SecureBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// RFC 1321 MD5, written for speed: rounds unrolled, words loaded little-endian,
// and the second round's function split into two independent additions.
struct Md5State {
    std::uint32_t a = 0x67452301u, b = 0xefcdab89u, c = 0x98badcfeu, d = 0x10325476u;
    // Counts every byte passed to Update, the padding included. Finish reads it before padding, so
    // only message bytes enter the encoded length.
    std::uint64_t length = 0;     // bytes seen
    unsigned char buffer[64] = {};  // a partial block
    // The number of bytes held in buffer, always below 64 between calls.
    std::size_t buffered = 0;

    // Hands all of its bytes to Util::Security::Wipe when destroyed.
    ~Md5State() { Util::Security::Wipe(this, sizeof *this); }
};

inline std::uint32_t Rotl(std::uint32_t x, int n) {
    // Every call site passes n from 4 to 23, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// Assembles bytes least significant first, so a block reads the same on any host byte order and
// from an unaligned address.
inline std::uint32_t LoadLE(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// d ^ (b & (c ^ d)) takes c where b has a 1 bit and d where it has a 0 bit. This is the MD5 select
// function with one operation fewer.
#define MD5_F(a, b, c, d, x, s, t) \
    a += ((d) ^ ((b) & ((c) ^ (d)))) + (x) + (t); a = Rotl(a, s) + (b)
// b & d and c & ~d never share a set bit, so adding them separately equals adding their OR, and
// the c term need not wait for b.
#define MD5_G(a, b, c, d, x, s, t) \
    a += (x) + (t) + ((c) & ~(d)); a += (b) & (d); a = Rotl(a, s) + (b)
#define MD5_H(a, b, c, d, x, s, t) \
    a += ((b) ^ (c) ^ (d)) + (x) + (t); a = Rotl(a, s) + (b)
#define MD5_I(a, b, c, d, x, s, t) \
    a += ((c) ^ ((b) | ~(d))) + (x) + (t); a = Rotl(a, s) + (b)

void Transform(Md5State& st, const unsigned char* p, std::size_t blocks) {
    std::uint32_t a = st.a, b = st.b, c = st.c, d = st.d;
    for (; blocks > 0; --blocks, p += 64) {
        const std::uint32_t x0 = LoadLE(p), x1 = LoadLE(p + 4), x2 = LoadLE(p + 8),
                            x3 = LoadLE(p + 12), x4 = LoadLE(p + 16), x5 = LoadLE(p + 20),
                            x6 = LoadLE(p + 24), x7 = LoadLE(p + 28), x8 = LoadLE(p + 32),
                            x9 = LoadLE(p + 36), x10 = LoadLE(p + 40), x11 = LoadLE(p + 44),
                            x12 = LoadLE(p + 48), x13 = LoadLE(p + 52), x14 = LoadLE(p + 56),
                            x15 = LoadLE(p + 60);
        // Kept to add back after the 64 steps: each block's output is its input chaining value
        // plus the rounds' result.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_F(a, b, c, d, x0, 7, 0xd76aa478u);  MD5_F(d, a, b, c, x1, 12, 0xe8c7b756u);
        MD5_F(c, d, a, b, x2, 17, 0x242070dbu); MD5_F(b, c, d, a, x3, 22, 0xc1bdceeeu);
        MD5_F(a, b, c, d, x4, 7, 0xf57c0fafu);  MD5_F(d, a, b, c, x5, 12, 0x4787c62au);
        MD5_F(c, d, a, b, x6, 17, 0xa8304613u); MD5_F(b, c, d, a, x7, 22, 0xfd469501u);
        MD5_F(a, b, c, d, x8, 7, 0x698098d8u);  MD5_F(d, a, b, c, x9, 12, 0x8b44f7afu);
        MD5_F(c, d, a, b, x10, 17, 0xffff5bb1u); MD5_F(b, c, d, a, x11, 22, 0x895cd7beu);
        MD5_F(a, b, c, d, x12, 7, 0x6b901122u); MD5_F(d, a, b, c, x13, 12, 0xfd987193u);
        MD5_F(c, d, a, b, x14, 17, 0xa679438eu); MD5_F(b, c, d, a, x15, 22, 0x49b40821u);

        MD5_G(a, b, c, d, x1, 5, 0xf61e2562u);  MD5_G(d, a, b, c, x6, 9, 0xc040b340u);
        MD5_G(c, d, a, b, x11, 14, 0x265e5a51u); MD5_G(b, c, d, a, x0, 20, 0xe9b6c7aau);
        MD5_G(a, b, c, d, x5, 5, 0xd62f105du);  MD5_G(d, a, b, c, x10, 9, 0x02441453u);
        MD5_G(c, d, a, b, x15, 14, 0xd8a1e681u); MD5_G(b, c, d, a, x4, 20, 0xe7d3fbc8u);
        MD5_G(a, b, c, d, x9, 5, 0x21e1cde6u);  MD5_G(d, a, b, c, x14, 9, 0xc33707d6u);
        MD5_G(c, d, a, b, x3, 14, 0xf4d50d87u); MD5_G(b, c, d, a, x8, 20, 0x455a14edu);
        MD5_G(a, b, c, d, x13, 5, 0xa9e3e905u); MD5_G(d, a, b, c, x2, 9, 0xfcefa3f8u);
        MD5_G(c, d, a, b, x7, 14, 0x676f02d9u); MD5_G(b, c, d, a, x12, 20, 0x8d2a4c8au);

        MD5_H(a, b, c, d, x5, 4, 0xfffa3942u);  MD5_H(d, a, b, c, x8, 11, 0x8771f681u);
        MD5_H(c, d, a, b, x11, 16, 0x6d9d6122u); MD5_H(b, c, d, a, x14, 23, 0xfde5380cu);
        MD5_H(a, b, c, d, x1, 4, 0xa4beea44u);  MD5_H(d, a, b, c, x4, 11, 0x4bdecfa9u);
        MD5_H(c, d, a, b, x7, 16, 0xf6bb4b60u); MD5_H(b, c, d, a, x10, 23, 0xbebfbc70u);
        MD5_H(a, b, c, d, x13, 4, 0x289b7ec6u); MD5_H(d, a, b, c, x0, 11, 0xeaa127fau);
        MD5_H(c, d, a, b, x3, 16, 0xd4ef3085u); MD5_H(b, c, d, a, x6, 23, 0x04881d05u);
        MD5_H(a, b, c, d, x9, 4, 0xd9d4d039u);  MD5_H(d, a, b, c, x12, 11, 0xe6db99e5u);
        MD5_H(c, d, a, b, x15, 16, 0x1fa27cf8u); MD5_H(b, c, d, a, x2, 23, 0xc4ac5665u);

        MD5_I(a, b, c, d, x0, 6, 0xf4292244u);  MD5_I(d, a, b, c, x7, 10, 0x432aff97u);
        MD5_I(c, d, a, b, x14, 15, 0xab9423a7u); MD5_I(b, c, d, a, x5, 21, 0xfc93a039u);
        MD5_I(a, b, c, d, x12, 6, 0x655b59c3u); MD5_I(d, a, b, c, x3, 10, 0x8f0ccc92u);
        MD5_I(c, d, a, b, x10, 15, 0xffeff47du); MD5_I(b, c, d, a, x1, 21, 0x85845dd1u);
        MD5_I(a, b, c, d, x8, 6, 0x6fa87e4fu);  MD5_I(d, a, b, c, x15, 10, 0xfe2ce6e0u);
        MD5_I(c, d, a, b, x6, 15, 0xa3014314u); MD5_I(b, c, d, a, x13, 21, 0x4e0811a1u);
        MD5_I(a, b, c, d, x4, 6, 0xf7537e82u);  MD5_I(d, a, b, c, x11, 10, 0xbd3af235u);
        MD5_I(c, d, a, b, x2, 15, 0x2ad7d2bbu); MD5_I(b, c, d, a, x9, 21, 0xeb86d391u);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    st.a = a;
    st.b = b;
    st.c = c;
    st.d = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void Update(Md5State& st, const unsigned char* data, std::size_t length) {
    st.length += length;
    if (st.buffered > 0) {
        // Example: with 60 bytes buffered and 10 passed, 4 bytes complete the block, which is
        // hashed, and the other 6 go to the buffer below.
        const std::size_t take = std::min(length, 64 - st.buffered);
        std::memcpy(st.buffer + st.buffered, data, take);
        st.buffered += take;
        data += take;
        length -= take;
        // Still short of a block, so all the input is now buffered and nothing is left to do.
        if (st.buffered < 64)
            return;
        Transform(st, st.buffer, 1);
        st.buffered = 0;
    }
    // Whole blocks are hashed straight from the caller's data without a copy. A count of zero
    // blocks does nothing.
    Transform(st, data, length / 64);
    data += length / 64 * 64;
    length %= 64;
    if (length > 0) {
        std::memcpy(st.buffer, data, length);
        st.buffered = length;
    }
}

// Pads, finishes and writes the digest as text.
std::string Finish(Md5State& st) {
    // Taken before the padding goes through Update, which adds the padding's bytes to length.
    const std::uint64_t bits = st.length * 8;
    unsigned char tail[72] = {0x80};
    // Brings buffered plus padding to 56 modulo 64, leaving room for the 8 length bytes. Example:
    // 3 buffered gives 53, one block in all. 60 buffered gives 60, two blocks. The largest case,
    // 56 buffered, needs 64 + 8 = 72 bytes, the size of tail.
    const std::size_t padding = (st.buffered < 56 ? 56 : 120) - st.buffered;
    for (int i = 0; i < 8; ++i)
        tail[padding + i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(st, tail, padding + 8);

    static const char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    const std::uint32_t words[4] = {st.a, st.b, st.c, st.d};
    for (int i = 0; i < 16; ++i) {
        // Each word is written least significant byte first, so the text follows the digest's byte
        // order.
        const unsigned byte = (words[i / 4] >> (8 * (i % 4))) & 0xFFu;
        text[2 * i] = kDigits[byte >> 4];
        text[2 * i + 1] = kDigits[byte & 0x0F];
    }
    return text;
}

// Large reads keep the file digest near the speed of the disk and the hash.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

} // namespace

bool Md5Hex(const char* data, std::size_t length, std::string& out) {
    // Cleared before the null check, so out is empty on failure too.
    out.clear();
    if (data == nullptr)
        return false;
    Md5State state;
    Update(state, reinterpret_cast<const unsigned char*>(data), length);
    out = Finish(state);
    return true;
}

bool FileMd5Hex(const char* path, std::string& out) {
    util::FileHandler file(path ? path : "", "rb");
    if (file.IsClosed())
        return false;
    const std::int64_t length = file.Size();
    if (length <= 0)
        return false;

    // Read in large blocks rather than whole: the digest is the same, and memory
    // stays small for any file size.
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    Md5State state;
    std::uint64_t remaining = static_cast<std::uint64_t>(length);
    while (remaining > 0) {
        // Example: a 2.5 MiB file is read as 1 MiB, then 1 MiB, then 0.5 MiB.
        const std::size_t want =
            remaining < kReadBlock ? static_cast<std::size_t>(remaining) : kReadBlock;
        // A short read means the file shrank or failed after Size measured it. The function
        // returns before out is assigned.
        if (file.Read(block.get(), 1, want) != want)
            return false;
        Update(state, reinterpret_cast<const unsigned char*>(block.get()), want);
        remaining -= want;
    }
    file.Close();
    out = Finish(state);
    return true;
}
