/*
 * Uses a Blowfish key schedule only in the encrypting direction, as a counter-mode keystream
 * generator, so the same call both enciphers and deciphers. pieces does the work, and unit applies
 * pieces to one 512-byte unit.
 */
#include "sim/SimCipher.h"

#include "Util/ProductData.h"

namespace sim {

SimCipher::SimCipher() {
    const std::string key = product::TransportKey();
    // Uses at most the first 32 bytes of the transport key.
    bf_.SetKey(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size() < 32 ? key.size() : 32);
}

SimCipher::SimCipher(const uint8_t* key, size_t keyLength) { bf_.SetKey(key, keyLength); }

void SimCipher::pieces(uint8_t* data, size_t size, uint32_t counter) const {
    // Uses one Blowfish block per 16 data bytes; bytes after the last whole 16 are left unchanged.
    for (size_t off = 0; off + 16 <= size; off += 16, ++counter) {
        // The 8-byte input block is the counter in big-endian order, written twice.
        uint8_t block[8] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                            uint8_t(counter),       uint8_t(counter >> 24), uint8_t(counter >> 16),
                            uint8_t(counter >> 8),  uint8_t(counter)};
        uint8_t ks[8];
        bf_.ProcessBlock(block, ks);
        // The same 8 keystream bytes are XORed into both halves of the 16-byte piece.
        for (int j = 0; j < 8; ++j) {
            data[off + j] ^= ks[j];
            data[off + 8 + j] ^= ks[j];
        }
    }
}

// A unit is 32 pieces, using counters counter to counter+31.
void SimCipher::unit(uint8_t* data, uint32_t counter) const { pieces(data, kUnit, counter); }

} // namespace sim
