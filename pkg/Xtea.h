#pragma once
// The XTEA block cipher: 32 cycles, delta 0x9E3779B9, on a block of two 32-bit
// words (y, z). The sum-plus-key-word values of every half cycle are worked out
// once per key. Callers do the loads and stores in whatever byte order they use.
#include <cstdint>

namespace pkg {

class Xtea {
public:
    static constexpr int kCycles = 32;

    explicit Xtea(const uint32_t (&key)[4]) {
        uint32_t sum = 0;
        for (int i = 0; i < kCycles; ++i) {
            first_[i] = sum + key[sum & 3];
            sum += 0x9E3779B9u;
            second_[i] = sum + key[(sum >> 11) & 3];
        }
    }

    void encrypt(uint32_t& y, uint32_t& z) const {
        for (int i = 0; i < kCycles; ++i) {
            y += (((z << 4) ^ (z >> 5)) + z) ^ first_[i];
            z += (((y << 4) ^ (y >> 5)) + y) ^ second_[i];
        }
    }

    // N independent blocks at once, so that their rounds overlap.
    template <int N>
    void decryptLanes(uint32_t* y, uint32_t* z) const {
        decryptVectors<uint32_t, N>(y, z);
    }

    void decrypt(uint32_t& y, uint32_t& z) const { decryptLanes<1>(&y, &z); }

    // N vectors of blocks at once, V a vector of 32-bit words (the compiler's vector
    // extension) or one word. Always inlined, so that it takes the instruction set of its caller.
    template <class V, int N>
    __attribute__((always_inline)) inline void decryptVectors(V* y, V* z) const {
        // Unrolled over the vectors, so that they stay in registers.
        for (int i = kCycles - 1; i >= 0; --i) {
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                z[k] -= (((y[k] << 4) ^ (y[k] >> 5)) + y[k]) ^ second_[i];
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                y[k] -= (((z[k] << 4) ^ (z[k] >> 5)) + z[k]) ^ first_[i];
        }
    }

private:
    uint32_t first_[kCycles];
    uint32_t second_[kCycles];
};

} // namespace pkg
