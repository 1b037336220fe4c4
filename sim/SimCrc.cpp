/*
 * Computes CRC-32/JAMCRC with four lookup tables that are built once, on first use. Data is taken
 * four bytes per step, and the last bytes one at a time. Because there is no final XOR, a result
 * can be passed back in as the running value to continue over more data. The remaining functions
 * write and read big-endian packet fields.
 */
#include "sim/SimCrc.h"

#include <array>

namespace sim {

namespace {

// Four tables, so the device side keeps up with the host in the benchmarks.
struct Tables {
    std::array<std::array<uint32_t, 256>, 4> t{};
    // t[0] is the usual reflected table for single bytes. Each t[k][i] extends t[k-1][i] by one
    // more zero byte, which lets the four bytes of a word be looked up independently and combined
    // with XOR.
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 4; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

const Tables& tables() {
    // Built on the first call; C++ guarantees a function-local static is initialised once, even
    // when called from several threads.
    static const Tables tables;
    return tables;
}

} // namespace

uint32_t JamCrc(uint32_t c, const uint8_t* p, size_t n) {
    const auto& t = tables().t;
    while (n >= 4) {
        // Loads the four bytes little-endian to match the reflected CRC. Then the first byte is
        // looked up in t[3] and the last in t[0], since the first byte has the most bytes after
        // it.
        c ^= uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        c = t[3][c & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[0][c >> 24];
        p += 4;
        n -= 4;
    }
    // Handles the remaining 0 to 3 bytes; with n=0 the running value is returned unchanged.
    while (n--)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c;
}

void PutBE32(uint8_t* o, uint32_t v) {
    o[0] = uint8_t(v >> 24);
    o[1] = uint8_t(v >> 16);
    o[2] = uint8_t(v >> 8);
    o[3] = uint8_t(v);
}

void PutBE16(uint8_t* o, uint16_t v) {
    o[0] = uint8_t(v >> 8);
    o[1] = uint8_t(v);
}

uint32_t GetBE32(const uint8_t* i) {
    return (uint32_t(i[0]) << 24) | (uint32_t(i[1]) << 16) | (uint32_t(i[2]) << 8) | i[3];
}

} // namespace sim
