#include "platform/detail/AesCounterWide.h"

#include "tests/support/RandomBytes.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::detail::Aes128RoundKeys;

class AesCounterWide : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::detail::AesCounterWideSupported())
            GTEST_SKIP() << "this processor has no VAES/AVX-512";
    }
};

std::vector<uint8_t> Hex(const char* hex) {
    std::vector<uint8_t> out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> LibraryCtr(const uint8_t* key, const uint8_t* iv, std::vector<uint8_t> data) {
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key, 16, iv, 16);
    cipher.ProcessData(data.data(), data.data(), data.size());
    return data;
}

// Runs the kernel over `plain` placed at `offset` in a larger buffer, and checks the
// bytes around it stay as they were.
std::vector<uint8_t> WideCtr(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& plain,
                             std::size_t offset = 0) {
    constexpr std::size_t kGuard = 80;
    std::vector<uint8_t> room(offset + plain.size() + kGuard, 0xC5);
    std::copy(plain.begin(), plain.end(), room.begin() + offset);
    Aes128RoundKeys keys;
    platform::detail::ExpandAes128Key(key, keys);
    platform::detail::AesCounterXorWide(keys, iv, room.data() + offset, plain.size());
    for (std::size_t i = 0; i < offset; ++i)
        EXPECT_EQ(0xC5, room[i]) << "before the block at " << i;
    for (std::size_t i = offset + plain.size(); i < room.size(); ++i)
        EXPECT_EQ(0xC5, room[i]) << "after the block at " << i - offset;
    return {room.begin() + offset, room.begin() + offset + plain.size()};
}

TEST_F(AesCounterWide, KeyExpansionAndCipherMatchTheStandardVectors) {
    // Expansion: the last round key of the standard's worked example.
    Aes128RoundKeys keys;
    platform::detail::ExpandAes128Key(Hex("2b7e151628aed2a6abf7158809cf4f3c").data(), keys);
    EXPECT_EQ(Hex("d014f9a8c9ee2589e13f0cc8b6630ca6"), std::vector<uint8_t>(keys.bytes[10], keys.bytes[10] + 16));
    EXPECT_EQ(Hex("a0fafe1788542cb123a339392a6c7605"), std::vector<uint8_t>(keys.bytes[1], keys.bytes[1] + 16));

    // Cipher: over zeros, the first keystream block is the counter block enciphered.
    const auto key = Hex("000102030405060708090a0b0c0d0e0f");
    const auto block = Hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(Hex("69c4e0d86a7b0430d8cdb78070b4c55a"), WideCtr(key.data(), block.data(), std::vector<uint8_t>(16)));
}

// Counters that carry across a byte, across the two 64-bit halves (inside a run of
// sixteen blocks and at its edge), and wrap from all ones to zero.
TEST_F(AesCounterWide, MatchesTheLibraryAcrossLengthsKeysAndCounterCarries) {
    const char* ivs[] = {
        "000102030405060708090a0b0c0d0e0f",
        "0000000000000000000000000000ffff",
        "00000000000000000000000000fffffe",
        "0000000000000000fffffffffffffffb",
        "0000000000000000fffffffffffffff0",
        "00000000000000ffffffffffffffffff",
        "fffffffffffffffffffffffffffffff9",
        "ffffffffffffffffffffffffffffffff",
    };
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 48, 63, 64, 65, 127, 240, 255, 256, 257, 511, 513, 4096 + 48, 65536 + 80 + 7};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const auto key = kxtest::RandomBytes(16, seed);
        for (const char* ivHex : ivs) {
            const auto iv = Hex(ivHex);
            for (std::size_t n : lengths) {
                const auto plain = kxtest::RandomBytes(n, seed * 1000 + static_cast<unsigned>(n));
                ASSERT_EQ(LibraryCtr(key.data(), iv.data(), plain), WideCtr(key.data(), iv.data(), plain))
                    << "seed " << seed << " iv " << ivHex << " length " << n;
            }
        }
    }
    // Every start from 24 blocks below the low half's carry: the carry lands on each
    // place in a run of sixteen blocks and in the one-register tail.
    const auto key = kxtest::RandomBytes(16, 7);
    const auto plain = kxtest::RandomBytes(16 * 40 + 9, 7);
    for (int below = 1; below <= 24; ++below) {
        auto iv = Hex("0123456789abcdef0000000000000000");
        for (int i = 8; i < 16; ++i)
            iv[i] = 0xff;
        iv[15] = static_cast<uint8_t>(0x100 - below);
        ASSERT_EQ(LibraryCtr(key.data(), iv.data(), plain), WideCtr(key.data(), iv.data(), plain))
            << below << " blocks below the carry";
    }
}

TEST_F(AesCounterWide, MatchesTheLibraryForRandomCountersAndUnalignedBlocks) {
    for (unsigned seed = 10; seed < 18; ++seed) {
        const auto key = kxtest::RandomBytes(16, seed);
        const auto iv = kxtest::RandomBytes(16, seed + 100);
        const std::size_t n = 1024 + 16 * seed + seed % 5;
        const auto plain = kxtest::RandomBytes(n, seed + 200);
        for (std::size_t offset : {0u, 1u, 16u, 33u})
            ASSERT_EQ(LibraryCtr(key.data(), iv.data(), plain), WideCtr(key.data(), iv.data(), plain, offset))
                << "seed " << seed << " offset " << offset;
    }
}

} // namespace
