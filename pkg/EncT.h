#pragma once
// XTEA in cipher-block chaining over little-endian block words, with the chain
// started from a 32-bit nonce that travels at the end of the data. Enciphered form:
// whole 8-byte blocks, one byte with the count of zero bytes padded, the nonce
// (4 bytes, big-endian).
#include "pkg/E7r.h"
#include "pkg/ITKT.h"

namespace pkg {

class EncT : public E7r {
public:
    // With keyLength 16 the provider is asked for the key (prepare, key, release);
    // any other length leaves the codec without a key and the provider untouched. A
    // nonce of -1 takes the current tick count.
    EncT(ITKT& provider, int keyLength, int nonce);
    ~EncT() override;

    // -1 without a key or for empty input.
    int encode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) override;
    int encode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) override;
    // Adopts the nonce found at the end of the data. -1 without a key or for input
    // under 13 bytes.
    int decode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) override;
    int decode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) override;
    // The same with the data deciphered where it lies, without a copy: the plaintext
    // takes the front of `data`, which is shortened to it.
    int decodeInPlace(std::vector<uint8_t>& data);

private:
    bool hasKey_ = false;
    uint32_t key_[4] = {};
    uint32_t nonce_ = 0;
};

} // namespace pkg
