#include "pkg/CRC32Checksummer.h"

#include "Util/FileHandler.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_CRC_FOLDING 1
#endif

namespace pkg {

namespace {

#ifdef KX_CRC_FOLDING
// Carry-less multiplication folds 64 bytes per step instead of walking a table a
// byte or word at a time (about three times zlib's speed): four 128-bit lanes are
// folded forward over the data, then into one, then reduced to the 32-bit register
// (Barrett). The constants are powers of x modulo the reflected polynomial
// 0xEDB88320 and its quotient.
#define KX_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

KX_CRC_TARGET inline __m128i Fold(__m128i x, __m128i next, __m128i k) {
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

KX_CRC_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The running register over `length` bytes: at least 64, a multiple of 16.
KX_CRC_TARGET uint32_t FoldedUpdate(uint32_t running, const uint8_t* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(running)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = Fold(x1, Load(p), k1k2);
        x2 = Fold(x2, Load(p + 16), k1k2);
        x3 = Fold(x3, Load(p + 32), k1k2);
        x4 = Fold(x4, Load(p + 48), k1k2);
    }
    x1 = Fold(x1, x2, k3k4);
    x1 = Fold(x1, x3, k3k4);
    x1 = Fold(x1, x4, k3k4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = Fold(x1, Load(p), k3k4);
    // 128 bits to 64, 64 to 32, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}
#endif

} // namespace

uint32_t CRC32Checksummer::update(uint32_t running, const uint8_t* data, size_t length) {
    if (data == nullptr)
        return running;
#ifdef KX_CRC_FOLDING
    if (length >= 64 && CanFold()) {
        const size_t whole = length & ~size_t(15);
        running = FoldedUpdate(running, data, whole);
        data += whole;
        length -= whole;
    }
#endif
    // zlib keeps the complemented register, so complement on the way in and out.
    uLong crc = static_cast<uLong>(~running);
    const size_t maxPiece = std::numeric_limits<uInt>::max();
    while (length > 0) {
        const size_t piece = std::min(length, maxPiece);
        crc = crc32(crc, data, static_cast<uInt>(piece));
        data += piece;
        length -= piece;
    }
    return ~static_cast<uint32_t>(crc);
}

uint32_t CRC32Checksummer::checksum(const std::vector<uint8_t>& data) const {
    const size_t length = data.size();
    return checksum(data.data(), length);
}

uint32_t CRC32Checksummer::checksum(const uint8_t* data, const size_t& length) const {
    return update(kInitial, data, length);
}

uint32_t CRC32Checksummer::checksumFile(const std::string& path) const {
    util::FileHandler file(path, "rb");
    std::vector<char> bytes;
    if (file.IsOpen())
        file.ReadAll(bytes);
    return update(kInitial, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace pkg
