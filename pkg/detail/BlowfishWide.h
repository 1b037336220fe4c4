#pragma once
// The wide counter-mode kernel (see pkg/BlowfishCounter.h). Compiled for AVX-512
// VBMI function by function; call it only where the processor has it.
#include <cstdint>

namespace pkg {
namespace blowfish {

// A key's S-boxes and subkeys split into bytes: t[box][k][e] is byte k (0 = least
// significant) of S-box entry e; p[i][k] likewise of subkey i.
struct alignas(64) BytePlanes {
    uint8_t t[4][4][256];
    uint8_t p[18][4];
};

void MakeBytePlanes(const uint32_t* p, const uint32_t (*s)[256], BytePlanes& out);

// Four pieces of 16 units each: piece j's units use counters counter[j] + 0..15 and
// xor the keystream from in[j] into out[j] (the same or not overlapping).
void WideXor4(const BytePlanes& planes, const uint32_t* counter, const uint8_t* const* in, uint8_t* const* out);

bool WideSupported();

} // namespace blowfish
} // namespace pkg
