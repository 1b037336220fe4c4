#pragma once
// XTEA deciphering in cipher-block chaining over little-endian block words, in place.
// A block needs only its own ciphertext and the one before it, so many blocks are
// deciphered side by side.
#include "pkg/Xtea.h"

#include <cstddef>
#include <cstdint>

namespace pkg {
namespace detail {

inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Deciphers `blocks` blocks of 8 bytes at `data`; (c0, c1) is the chain the first one
// starts from. With `wide`, AVX2 serves where the processor has it.
void DecipherChain(const Xtea& xtea, uint8_t* data, size_t blocks, uint32_t c0, uint32_t c1, bool wide = true);

} // namespace detail
} // namespace pkg
