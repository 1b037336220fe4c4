/*
 * Enciphers by padding to 8-byte blocks and chaining XTEA from a nonce, then appends the pad count
 * and the nonce. Deciphering reads that trailer back and adopts its nonce into nonce_, so a later
 * encode reuses it, then hands the blocks to DecipherChain. The key arrives once, in the
 * constructor, and is wiped with the object.
 */
#include "pkg/EncT.h"

#include "Util/ProductData.h"
#include "Util/Security/SecureBuffer.h"
#include "pkg/Xtea.h"
#include "pkg/detail/XteaChain.h"
#include "platform/TickCount.h"

#include <cstring>

namespace pkg {
namespace {

using detail::GetLE32;
using detail::PutLE32;

constexpr size_t kBlock = 8;
constexpr size_t kNonceBytes = 4;

// Key bytes and the nonce trailer are big-endian; the cipher blocks are read with GetLE32.
uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A copy of the input that stays valid when the input lies inside the output.
std::vector<uint8_t> CopyOf(const uint8_t* input, size_t length) {
    if (input == nullptr || length == 0)
        return {};
    return std::vector<uint8_t>(input, input + length);
}
} // namespace

EncT::EncT(ITKT& provider, int keyLength, int nonce)
    : nonce_(nonce == -1 ? platform::TickCount() : static_cast<uint32_t>(nonce)) {
    if (keyLength != 16)
        return;
    provider.prepare();
    std::vector<uint8_t> bytes = provider.key();
    provider.release();
    // A provider that answers with another size leaves the codec without a key.
    if (bytes.size() == 16) {
        for (int i = 0; i < 4; ++i)
            key_[i] = GetBE32(bytes.data() + 4 * i);
        hasKey_ = true;
    }
    // The temporary key bytes are wiped whether or not they were taken.
    Util::Security::Wipe(bytes.data(), bytes.size());
}

EncT::~EncT() {
    Util::Security::Wipe(key_, sizeof key_);
}

int EncT::encode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    const size_t length = input.size();
    return encode(input.data(), length, output);
}

int EncT::decode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    const size_t length = input.size();
    return decode(input.data(), length, output);
}

int EncT::encode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) {
    std::vector<uint8_t> data = CopyOf(input, length);
    // On failure output still receives the copy, which is empty for empty input.
    if (!hasKey_ || data.empty()) {
        output.swap(data);
        return -1;
    }
    // Example: 13 bytes give pad 3 and so 16 bytes, then 21 with the pad byte and the nonce; 16
    // bytes give pad 0.
    const size_t pad = (kBlock - data.size() % kBlock) % kBlock;
    data.resize(data.size() + pad, 0);

    const Xtea xtea(key_);
    uint32_t c0 = nonce_;
    uint32_t c1 = nonce_ ^ product::ChainingMask();
    for (size_t at = 0; at < data.size(); at += kBlock) {
        uint8_t* block = data.data() + at;
        uint32_t y = GetLE32(block) ^ c0;
        uint32_t z = GetLE32(block + 4) ^ c1;
        xtea.encrypt(y, z);
        PutLE32(block, y);
        PutLE32(block + 4, z);
        // Each ciphertext block becomes the chain xored into the next plaintext block.
        c0 = y;
        c1 = z;
    }
    data.push_back(static_cast<uint8_t>(pad));
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<uint8_t>(nonce_ >> shift));
    output.swap(data);
    return 0;
}

int EncT::decode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) {
    std::vector<uint8_t> data = CopyOf(input, length);
    const int result = decodeInPlace(data);
    output.swap(data);
    return result;
}

int EncT::decodeInPlace(std::vector<uint8_t>& data) {
    if (!data.empty()) {
        // Fewer bytes than a nonce cannot be read as one; such data is refused below.
        if (data.size() < kNonceBytes)
            return -1;
        // nonce_ changes here even when the call then fails.
        nonce_ = GetBE32(data.data() + data.size() - kNonceBytes);
        data.resize(data.size() - kNonceBytes);
    }
    // At least one block plus the pad byte must remain, so 13 input bytes is the minimum.
    if (!hasKey_ || data.size() <= kBlock)
        return -1;
    const size_t pad = data.back();
    data.pop_back();

    const Xtea xtea(key_);
    detail::DecipherChain(xtea, data.data(), data.size() / kBlock, nonce_, nonce_ ^ product::ChainingMask());
    // With 16 deciphered bytes and pad 3, 13 bytes remain; a pad byte at or above the remaining
    // length leaves nothing.
    data.resize(pad < data.size() ? data.size() - pad : 0);
    return 0;
}

} // namespace pkg
