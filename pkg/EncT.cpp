#include "pkg/EncT.h"

#include "Util/ProductData.h"
#include "Util/Security/SecureBuffer.h"
#include "pkg/Xtea.h"
#include "platform/TickCount.h"

#include <cstring>

namespace pkg {
namespace {

constexpr size_t kBlock = 8;
constexpr size_t kNonceBytes = 4;

uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A copy of the input that stays valid when the input lies inside the output.
std::vector<uint8_t> CopyOf(const uint8_t* input, size_t length) {
    if (input == nullptr || length == 0)
        return {};
    return std::vector<uint8_t>(input, input + length);
}

#if defined(__x86_64__) || defined(__i386__)
#define KX_XTEA_WIDE 1
using Words8 = uint32_t __attribute__((vector_size(32)));

bool HasAvx2() {
    static const bool can = __builtin_cpu_supports("avx2");
    return can;
}

// Deciphers whole groups of 32 blocks with AVX2, eight blocks to a register and four
// registers to a word, so that four rounds overlap; returns the number of blocks done.
// (c0, c1) is the chain: the ciphertext of the block before.
__attribute__((target("avx2"))) size_t DecipherWide(const Xtea& xtea, uint8_t* p, size_t blocks, uint32_t& c0,
                                                    uint32_t& c1) {
    constexpr int kVectors = 4;
    constexpr int kLanes = 8 * kVectors;
    size_t b = 0;
    for (; b + kLanes <= blocks; b += kLanes, p += kLanes * kBlock) {
        uint32_t x0[kLanes], x1[kLanes];
        Words8 y[kVectors], z[kVectors];
        for (int k = 0; k < kLanes; ++k) {
            x0[k] = GetLE32(p + k * kBlock);
            x1[k] = GetLE32(p + k * kBlock + 4);
        }
        std::memcpy(y, x0, sizeof x0);
        std::memcpy(z, x1, sizeof x1);
        xtea.decryptVectors<Words8, kVectors>(y, z);
        uint32_t d0[kLanes], d1[kLanes];
        std::memcpy(d0, y, sizeof d0);
        std::memcpy(d1, z, sizeof d1);
        for (int k = 0; k < kLanes; ++k) {
            PutLE32(p + k * kBlock, d0[k] ^ c0);
            PutLE32(p + k * kBlock + 4, d1[k] ^ c1);
            c0 = x0[k];
            c1 = x1[k];
        }
    }
    return b;
}
#endif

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
    if (!hasKey_ || data.empty()) {
        output.swap(data);
        return -1;
    }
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
        nonce_ = GetBE32(data.data() + data.size() - kNonceBytes);
        data.resize(data.size() - kNonceBytes);
    }
    if (!hasKey_ || data.size() <= kBlock)
        return -1;
    const size_t pad = data.back();
    data.pop_back();

    const Xtea xtea(key_);
    uint32_t c0 = nonce_;
    uint32_t c1 = nonce_ ^ product::ChainingMask();
    const size_t blocks = data.size() / kBlock;
    uint8_t* p = data.data();
    size_t b = 0;
#ifdef KX_XTEA_WIDE
    if (HasAvx2()) {
        b = DecipherWide(xtea, p, blocks, c0, c1);
        p += b * kBlock;
    }
#endif
    // Deciphering blocks do not depend on each other, only on the ciphertext before
    // them, so many run side by side (wide enough for the compiler to use vectors).
    constexpr int kLanes = 32;
    for (; b + kLanes <= blocks; b += kLanes, p += kLanes * kBlock) {
        uint32_t x0[kLanes], x1[kLanes], y[kLanes], z[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            y[k] = x0[k] = GetLE32(p + k * kBlock);
            z[k] = x1[k] = GetLE32(p + k * kBlock + 4);
        }
        xtea.decryptLanes<kLanes>(y, z);
        for (int k = 0; k < kLanes; ++k) {
            PutLE32(p + k * kBlock, y[k] ^ c0);
            PutLE32(p + k * kBlock + 4, z[k] ^ c1);
            c0 = x0[k];
            c1 = x1[k];
        }
    }
    for (; b < blocks; ++b, p += kBlock) {
        const uint32_t x0 = GetLE32(p);
        const uint32_t x1 = GetLE32(p + 4);
        uint32_t y = x0, z = x1;
        xtea.decrypt(y, z);
        PutLE32(p, y ^ c0);
        PutLE32(p + 4, z ^ c1);
        c0 = x0;
        c1 = x1;
    }
    data.resize(pad < data.size() ? data.size() - pad : 0);
    return 0;
}

} // namespace pkg
