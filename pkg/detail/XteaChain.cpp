#include "pkg/detail/XteaChain.h"

#include <cstring>

namespace pkg {
namespace detail {
namespace {

constexpr size_t kBlock = 8;

#if defined(__x86_64__) || defined(__i386__)
#define KX_XTEA_WIDE 1
using Words8 = uint32_t __attribute__((vector_size(32)));

bool HasAvx2() {
    static const bool can = __builtin_cpu_supports("avx2");
    return can;
}

// Deciphers whole groups of 32 blocks with AVX2, eight blocks to a register and four
// registers to a word, so that four rounds overlap; returns the number of blocks done.
// (c0, c1) is the chain: the ciphertext of the block before.
__attribute__((target("avx2"))) size_t DecipherWide(const Xtea& xtea, uint8_t* p, size_t blocks, uint32_t& c0,
                                                    uint32_t& c1) {
    constexpr int kVectors = 4;
    constexpr int kLanes = 8 * kVectors;
    size_t b = 0;
    for (; b + kLanes <= blocks; b += kLanes, p += kLanes * kBlock) {
        uint32_t x0[kLanes], x1[kLanes];
        Words8 y[kVectors], z[kVectors];
        for (int k = 0; k < kLanes; ++k) {
            x0[k] = GetLE32(p + k * kBlock);
            x1[k] = GetLE32(p + k * kBlock + 4);
        }
        std::memcpy(y, x0, sizeof x0);
        std::memcpy(z, x1, sizeof x1);
        xtea.decryptVectors<Words8, kVectors>(y, z);
        uint32_t d0[kLanes], d1[kLanes];
        std::memcpy(d0, y, sizeof d0);
        std::memcpy(d1, z, sizeof d1);
        for (int k = 0; k < kLanes; ++k) {
            PutLE32(p + k * kBlock, d0[k] ^ c0);
            PutLE32(p + k * kBlock + 4, d1[k] ^ c1);
            c0 = x0[k];
            c1 = x1[k];
        }
    }
    return b;
}
#endif

} // namespace

void DecipherChain(const Xtea& xtea, uint8_t* data, size_t blocks, uint32_t c0, uint32_t c1, bool wide) {
    uint8_t* p = data;
    size_t b = 0;
#ifdef KX_XTEA_WIDE
    if (wide && HasAvx2()) {
        b = DecipherWide(xtea, p, blocks, c0, c1);
        p += b * kBlock;
    }
#endif
    // Deciphering blocks do not depend on each other, only on the ciphertext before
    // them, so many run side by side (wide enough for the compiler to use vectors).
    constexpr int kLanes = 32;
    for (; b + kLanes <= blocks; b += kLanes, p += kLanes * kBlock) {
        uint32_t x0[kLanes], x1[kLanes], y[kLanes], z[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            y[k] = x0[k] = GetLE32(p + k * kBlock);
            z[k] = x1[k] = GetLE32(p + k * kBlock + 4);
        }
        xtea.decryptLanes<kLanes>(y, z);
        for (int k = 0; k < kLanes; ++k) {
            PutLE32(p + k * kBlock, y[k] ^ c0);
            PutLE32(p + k * kBlock + 4, z[k] ^ c1);
            c0 = x0[k];
            c1 = x1[k];
        }
    }
    for (; b < blocks; ++b, p += kBlock) {
        const uint32_t x0 = GetLE32(p);
        const uint32_t x1 = GetLE32(p + 4);
        uint32_t y = x0, z = x1;
        xtea.decrypt(y, z);
        PutLE32(p, y ^ c0);
        PutLE32(p + 4, z ^ c1);
        c0 = x0;
        c1 = x1;
    }
}

} // namespace detail
} // namespace pkg
