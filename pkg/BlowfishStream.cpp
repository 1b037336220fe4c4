#include "pkg/BlowfishStream.h"

#include <cstring>
#include <stdexcept>

namespace pkg {
namespace {

// Both halves of a counter block are equal, so both halves of its keystream are the
// same 8 bytes: one block encipherment serves a whole 16-byte unit.
inline void XorUnit(uint8_t* unit, uint32_t left, uint32_t right) {
    const uint8_t ks[8] = {
        uint8_t(left >> 24),  uint8_t(left >> 16),  uint8_t(left >> 8),  uint8_t(left),
        uint8_t(right >> 24), uint8_t(right >> 16), uint8_t(right >> 8), uint8_t(right),
    };
    uint64_t k, a, b;
    std::memcpy(&k, ks, 8);
    std::memcpy(&a, unit, 8);
    std::memcpy(&b, unit + 8, 8);
    a ^= k;
    b ^= k;
    std::memcpy(unit, &a, 8);
    std::memcpy(unit + 8, &b, 8);
}

} // namespace

BlowfishStream::BlowfishStream(uint32_t startCounter, const uint8_t* key, size_t keyLength)
    : counter_(startCounter) {
    if (keyLength == 0 || key == nullptr)
        throw std::runtime_error("Incorrect key length");
    if (keyLength > Blowfish::kMaxKeyLength)
        throw std::runtime_error("Cannot use a key greater than 56 bytes.");
    cipher_.setKey(key, keyLength);
}

void BlowfishStream::crypt(uint8_t* data, size_t length) {
    if (data == nullptr || length == 0 || length % kUnitSize != 0)
        throw argument_error("");
    constexpr int kLanes = 8;
    const size_t units = length / kUnitSize;
    uint32_t c = counter_;
    size_t u = 0;
    for (; u + kLanes <= units; u += kLanes) {
        uint32_t l[kLanes], r[kLanes];
        cipher_.encryptCounterLanes<kLanes>(c, l, r);
        for (int k = 0; k < kLanes; ++k)
            XorUnit(data + (u + k) * kUnitSize, l[k], r[k]);
        c += kLanes;
    }
    for (; u < units; ++u, ++c) {
        uint32_t l = c, r = c;
        cipher_.encrypt(l, r);
        XorUnit(data + u * kUnitSize, l, r);
    }
    counter_ += static_cast<uint32_t>(length);
}

void BlowfishStream::crypt(std::vector<uint8_t>& data) {
    if (data.empty())
        throw std::out_of_range("invalid vector subscript");
    crypt(data.data(), data.size());
}

} // namespace pkg
