#pragma once
// The Blowfish block cipher (16 rounds, standard key schedule), encryption only:
// the stream cipher built on it runs the block in one direction. Blocks are two
// 32-bit halves; callers do the big-endian loads and stores.
#include <cstddef>
#include <cstdint>

namespace pkg {

class Blowfish {
public:
    static constexpr size_t kMaxKeyLength = 56;

    // Key of 1 to kMaxKeyLength bytes (the caller checks the length).
    void setKey(const uint8_t* key, size_t length);

    void encrypt(uint32_t& left, uint32_t& right) const {
        uint32_t l = left ^ p_[0];
        uint32_t r = right;
        for (int i = 0; i < 16; i += 2) {
            r ^= f(l) ^ p_[i + 1];
            l ^= f(r) ^ p_[i + 2];
        }
        left = r ^ p_[17];
        right = l;
    }

    // N independent blocks at once: the rounds of one block wait on table loads,
    // so interleaving several keeps the processor busy. Unrolled whole so every lane
    // stays in a register whatever the optimisation level.
    template <int N>
    void encryptLanes(uint32_t* left, uint32_t* right) const {
        uint32_t l[N], r[N];
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) {
            l[k] = left[k] ^ p_[0];
            r[k] = right[k];
        }
#pragma GCC unroll 8
        for (int i = 0; i < 16; i += 2) {
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                r[k] ^= f(l[k]) ^ p_[i + 1];
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                l[k] ^= f(r[k]) ^ p_[i + 2];
        }
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) {
            left[k] = r[k] ^ p_[17];
            right[k] = l[k];
        }
    }

    // The N counter blocks (c + k, c + k), k < N, in `left`/`right`. When all N counters
    // share their top 24 bits, so do the first round's inputs but for the low byte:
    // three of that round's four table loads are then made once for all lanes.
    template <int N>
    void encryptCounterLanes(uint32_t c, uint32_t* left, uint32_t* right) const {
        if ((c >> 8) != ((c + N - 1) >> 8)) {
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                left[k] = right[k] = c + uint32_t(k);
            encryptLanes<N>(left, right);
            return;
        }
        uint32_t l[N], r[N];
        const uint32_t x = c ^ p_[0];
        const uint32_t shared = (s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF];
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) {
            l[k] = (c + uint32_t(k)) ^ p_[0];
            r[k] = (c + uint32_t(k)) ^ (shared + s_[3][l[k] & 0xFF]) ^ p_[1];
        }
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k)
            l[k] ^= f(r[k]) ^ p_[2];
#pragma GCC unroll 8
        for (int i = 2; i < 16; i += 2) {
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                r[k] ^= f(l[k]) ^ p_[i + 1];
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k)
                l[k] ^= f(r[k]) ^ p_[i + 2];
        }
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) {
            left[k] = r[k] ^ p_[17];
            right[k] = l[k];
        }
    }

    // The key's subkeys (18) and S-boxes, for implementations that lay them out their own way.
    const uint32_t* subkeys() const { return p_; }
    const uint32_t (*sboxes() const)[256] { return s_; }

private:
    uint32_t f(uint32_t x) const {
        return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
    }

    uint32_t p_[18];
    uint32_t s_[4][256];
};

} // namespace pkg
