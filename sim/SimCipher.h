#pragma once
// How the simulated Kestrix enciphers a reply payload: Blowfish (the library's block
// cipher) in counter mode, written apart from the host's stream. The ciphertext is
// made in 512-byte units; within unit k the 16-byte piece i uses the counter
// start + 512*k + i, whose block (the counter, big-endian, four times) enciphered
// is the piece's keystream.
#include <cryptopp/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class SimCipher {
public:
    static constexpr size_t kUnit = 512;

    // The key is the first 32 bytes of the transport key unless given.
    SimCipher();
    SimCipher(const uint8_t* key, size_t keyLength);

    // Enciphers (or deciphers) one 512-byte unit in place; `counter` is the unit's
    // first counter value.
    void unit(uint8_t* data, uint32_t counter) const;
    // XORs `size` bytes (a multiple of 16) with the keystream of counters counter,
    // counter + 1, ... (one per 16 bytes).
    void pieces(uint8_t* data, size_t size, uint32_t counter) const;

private:
    CryptoPP::BlowfishEncryption bf_;
};

} // namespace sim
