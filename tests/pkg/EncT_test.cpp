/*
 * Tests the EncT chaining codec, the Xtea block cipher under it, the chained deciphering in its
 * two code paths, and the map codec that takes its key from product data. The EncTTest fixture
 * sets the ChainingMask product override before each test and clears all overrides after it, so
 * each fixture test runs with the mask that ReferenceEncode is given. The container checked here
 * is the ciphertext padded to whole 8-byte blocks, then one pad-count byte, then the nonce in four
 * big-endian bytes. ReferenceEncode rebuilds that container on Crypto++ so EncT output can be
 * compared byte for byte. FixedKey logs the order in which EncT calls its key provider.
 */
#include "pkg/EncT.h"
#include "pkg/MapEn7er.h"
#include "pkg/Xtea.h"
#include "pkg/detail/MapKey.h"
#include "pkg/detail/XteaChain.h"

#include "Util/ProductData.h"
#include "platform/TickCount.h"

#include "tests/support/RandomBytes.h"

#include <cryptopp/tea.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomData(size_t n, unsigned seed) { return kxtest::RandomBytes(n, seed); }

// Bytes 0 through 15. The known-answer tests expect exactly this key, and the Xtea known answer
// packs the same bytes big-endian into four words.
Bytes Key0to15() {
    Bytes k(16);
    for (size_t i = 0; i < 16; ++i)
        k[i] = static_cast<uint8_t>(i);
    return k;
}

// Key provider that records how it was used.
class FixedKey : public pkg::ITKT {
public:
    explicit FixedKey(Bytes key) : key_(std::move(key)) {}
    Bytes key() override {
        calls += "k";
        return key_;
    }
    void prepare() override { calls += "p"; }
    void release() override { calls += "r"; }
    // One letter per provider call, in call order. For example, "pkr" means prepare, then one key
    // fetch, then release.
    std::string calls;

private:
    Bytes key_;
};

// The chaining codec rebuilt on the library's XTEA, whose block words are
// big-endian: each word is reversed on the way in and out.
Bytes ReferenceEncode(const Bytes& key, uint32_t nonce, uint32_t mask, Bytes data) {
    CryptoPP::XTEA::Encryption xtea(key.data(), key.size());
    // This is the number of zero bytes needed to reach a multiple of 8. With 9 bytes it is (8 - 1)
    // % 8 = 7. With 16 bytes it is 0 rather than 8, so whole blocks get no extra block.
    const size_t pad = (8 - data.size() % 8) % 8;
    data.resize(data.size() + pad, 0);
    // The first chain block is the nonce in little-endian order, followed by nonce XOR mask in the
    // same order. For nonce 0x01020304 it begins 04 03 02 01.
    uint8_t chain[8];
    for (int i = 0; i < 4; ++i) {
        chain[i] = static_cast<uint8_t>(nonce >> (8 * i));
        chain[4 + i] = static_cast<uint8_t>((nonce ^ mask) >> (8 * i));
    }
    // Each plaintext block is XORed with the chain before it is enciphered, so identical plaintext
    // blocks give different ciphertext.
    for (size_t at = 0; at < data.size(); at += 8) {
        uint8_t block[8];
        for (int i = 0; i < 8; ++i)
            data[at + i] ^= chain[i];
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                block[4 * w + b] = data[at + 4 * w + 3 - b];
        xtea.ProcessBlock(block);
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                data[at + 4 * w + b] = block[4 * w + 3 - b];
        // The ciphertext just written becomes the chain for the next block.
        std::copy(data.begin() + at, data.begin() + at + 8, chain);
    }
    // The trailer is 5 bytes: the pad count, then the nonce most significant byte first. This is
    // the +5 in the size checks below.
    data.push_back(static_cast<uint8_t>(pad));
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<uint8_t>(nonce >> shift));
    return data;
}

class EncTTest : public ::testing::Test {
protected:
    // The mask set here is the 0xA5A5A5A5 that the reference is given. TearDown clears it so no
    // override leaks into later tests.
    void SetUp() override { ASSERT_TRUE(product::SetOverride("ChainingMask", "A5A5A5A5")); }
    void TearDown() override { product::ClearOverrides(); }
};

// A fixed block is pinned to a known output and back. Then 100 random blocks must match Crypto++,
// with the key bytes packed big-endian because that is how the library reads its 16-byte key.
TEST(Xtea, KnownAnswerAndLibraryAgree) {
    const uint32_t key[4] = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F};
    const pkg::Xtea xtea(key);
    uint32_t y = 0x41424344, z = 0x45464748;
    xtea.encrypt(y, z);
    EXPECT_EQ(y, 0x497DF3D0u);
    EXPECT_EQ(z, 0x72612CB5u);
    xtea.decrypt(y, z);
    EXPECT_EQ(y, 0x41424344u);
    EXPECT_EQ(z, 0x45464748u);

    const Bytes keyBytes = RandomData(16, 1);
    uint32_t words[4];
    for (int i = 0; i < 4; ++i)
        words[i] = (uint32_t(keyBytes[4 * i]) << 24) | (uint32_t(keyBytes[4 * i + 1]) << 16) |
                   (uint32_t(keyBytes[4 * i + 2]) << 8) | keyBytes[4 * i + 3];
    const pkg::Xtea mine(words);
    CryptoPP::XTEA::Encryption lib(keyBytes.data(), 16);
    std::mt19937 rng(2);
    for (int i = 0; i < 100; ++i) {
        uint32_t a = rng(), b = rng();
        uint8_t block[8];
        // The library block holds each word most significant byte first. The result is unpacked
        // the same way to compare words.
        for (int k = 0; k < 4; ++k) {
            block[k] = static_cast<uint8_t>(a >> (24 - 8 * k));
            block[4 + k] = static_cast<uint8_t>(b >> (24 - 8 * k));
        }
        lib.ProcessBlock(block);
        mine.encrypt(a, b);
        EXPECT_EQ(a, (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) | (uint32_t(block[2]) << 8) | block[3]);
        EXPECT_EQ(b, (uint32_t(block[4]) << 24) | (uint32_t(block[5]) << 16) | (uint32_t(block[6]) << 8) | block[7]);
    }
}

// Nine bytes pad to two blocks, so the output is 16 cipher bytes, pad count 07 and nonce 01 02 03
// 04: 21 bytes. The calls "pkr" show the constructor prepares the provider, fetches the key once
// and releases it.
TEST_F(EncTTest, KnownContainerVector) {
    FixedKey key(Key0to15());
    pkg::EncT codec(key, 16, 0x01020304);
    EXPECT_EQ(key.calls, "pkr");
    Bytes out;
    ASSERT_EQ(codec.encode(Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}, out), 0);
    const Bytes expected = {0x61, 0x8D, 0xCF, 0xD1, 0xA7, 0x9A, 0xAB, 0x6A, 0xE6, 0x31, 0x94,
                            0xEF, 0x8E, 0x01, 0x83, 0x8B, 0x07, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(out, expected);
    Bytes back;
    ASSERT_EQ(codec.decode(expected, back), 0);
    EXPECT_EQ(back, (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}));
}

// Sizes straddle block edges (7/8/9, 31/32/33) and include a large odd count. For example, 33
// bytes give 40 + 5 = 45. The nonce passes through int by cast, keeping its bits for the uint32_t
// the reference takes.
TEST_F(EncTTest, MatchesLibraryReferenceAtManySizes) {
    const Bytes keyBytes = RandomData(16, 3);
    FixedKey key(keyBytes);
    pkg::EncT codec(key, 16, static_cast<int>(0xDEADBEEF));
    for (size_t n : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 1000u, 4099u}) {
        const Bytes plain = RandomData(n, static_cast<unsigned>(n));
        Bytes enc, dec;
        ASSERT_EQ(codec.encode(plain, enc), 0);
        EXPECT_EQ(enc, ReferenceEncode(keyBytes, 0xDEADBEEF, 0xA5A5A5A5, plain)) << n;
        EXPECT_EQ(enc.size(), (n + 7) / 8 * 8 + 5);
        ASSERT_EQ(codec.decode(enc, dec), 0);
        EXPECT_EQ(dec, plain) << n;
    }
}

// The wide deciphering (where the processor has it) and the narrow one give the same
// bytes for every count of blocks around its groups of 32.
TEST_F(EncTTest, WideAndNarrowDecipheringAgree) {
    const Bytes keyBytes = RandomData(16, 9);
    uint32_t key[4];
    for (int i = 0; i < 4; ++i)
        key[i] = (uint32_t(keyBytes[4 * i]) << 24) | (uint32_t(keyBytes[4 * i + 1]) << 16) |
                 (uint32_t(keyBytes[4 * i + 2]) << 8) | keyBytes[4 * i + 3];
    const pkg::Xtea xtea(key);
    // Counts around 32, 64 and 256, plus 0, cover whole groups and leftovers. Deciphering with
    // true and with false must leave identical bytes.
    for (size_t blocks : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u}) {
        Bytes wide = RandomData(blocks * 8, static_cast<unsigned>(blocks));
        Bytes narrow = wide;
        pkg::detail::DecipherChain(xtea, wide.data(), blocks, 0x12345678, 0x9abcdef0, true);
        pkg::detail::DecipherChain(xtea, narrow.data(), blocks, 0x12345678, 0x9abcdef0, false);
        EXPECT_EQ(wide, narrow) << blocks;
    }
}

// Eight bytes need no padding, giving 8 + 1 + 4 = 13 bytes with pad 0 at index 8. Nine bytes give
// 16 + 1 + 4 = 21 bytes with pad 7 at index 16.
TEST_F(EncTTest, SizesPadCountsAndNonceAdoption) {
    FixedKey key(Key0to15());
    pkg::EncT writer(key, 16, 0x11223344);
    Bytes eight(8, 0x5A), nine(9, 0x5A), enc8, enc9;
    ASSERT_EQ(writer.encode(eight, enc8), 0);
    ASSERT_EQ(writer.encode(nine, enc9), 0);
    ASSERT_EQ(enc8.size(), 13u);
    EXPECT_EQ(enc8[8], 0);
    ASSERT_EQ(enc9.size(), 21u);
    EXPECT_EQ(enc9[16], 7);
    EXPECT_EQ(Bytes(enc9.end() - 4, enc9.end()), (Bytes{0x11, 0x22, 0x33, 0x44}));

    // A reader with another nonce takes the one in the data and appends it later.
    pkg::EncT reader(key, 16, 5);
    Bytes out;
    ASSERT_EQ(reader.decode(enc9, out), 0);
    EXPECT_EQ(out, nine);
    ASSERT_EQ(reader.decode(enc8, out), 0);
    EXPECT_EQ(out, eight);
    ASSERT_EQ(reader.encode(Bytes{1}, out), 0);
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(EncTTest, DecodeEdgeCases) {
    FixedKey key(Key0to15());
    pkg::EncT codec(key, 16, 0x01020304);
    Bytes out;
    // Anything under 13 bytes, the size of one block plus the trailer, fails with -1. This
    // includes empty input.
    for (size_t n = 0; n < 13; ++n)
        EXPECT_EQ(codec.decode(RandomData(n, 9), out), -1) << n;

    // Pad count 0 removes nothing; a pad count larger than the data leaves nothing.
    Bytes block;
    ASSERT_EQ(codec.encode(Bytes(16, 0x42), block), 0);
    ASSERT_EQ(block[16], 0);
    ASSERT_EQ(codec.decode(block, out), 0);
    EXPECT_EQ(out, Bytes(16, 0x42));
    block[16] = 200;
    ASSERT_EQ(codec.decode(block, out), 0);
    EXPECT_TRUE(out.empty());
    // Pad count 3 trims three of the 16 deciphered bytes, leaving 13.
    block[16] = 3;
    ASSERT_EQ(codec.decode(block, out), 0);
    EXPECT_EQ(out, Bytes(13, 0x42));

    // Bytes after the last whole block stay as they are.
    Bytes ragged;
    ASSERT_EQ(codec.encode(Bytes(8, 0x42), ragged), 0);
    // The result has 8 cipher bytes, then 2 loose bytes, then the 5-byte trailer. Only the single
    // whole block is deciphered.
    ragged.insert(ragged.begin() + 8, {0x99, 0x98});
    ASSERT_EQ(codec.decode(ragged, out), 0);
    EXPECT_EQ(out, (Bytes{0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x99, 0x98}));

    // In place: the output may be the input vector.
    Bytes inPlace;
    ASSERT_EQ(codec.encode(Bytes{'x', 'y', 'z'}, inPlace), 0);
    ASSERT_EQ(codec.decode(inPlace, inPlace), 0);
    EXPECT_EQ(inPlace, (Bytes{'x', 'y', 'z'}));
}

TEST_F(EncTTest, DecodeOfFewerBytesThanANonceKeepsTheNonce) {
    FixedKey key(Key0to15());
    pkg::EncT codec(key, 16, 0x01020304);
    Bytes out;
    // Three bytes cannot hold a nonce, so decode fails and the codec keeps the nonce it was
    // constructed with.
    EXPECT_EQ(codec.decode(Bytes{1, 2, 3}, out), -1);
    ASSERT_EQ(codec.encode(Bytes{1}, out), 0);
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

// With key length 8 the constructor never touches the provider, and both directions fail. A
// provider returning 15 bytes is still consulted ("pkr") but leaves the codec unkeyed.
TEST_F(EncTTest, WithoutKeyBothDirectionsFail) {
    FixedKey key(Key0to15());
    pkg::EncT codec(key, 8, 1);
    EXPECT_EQ(key.calls, "");
    Bytes out;
    EXPECT_EQ(codec.encode(Bytes(9, 1), out), -1);
    EXPECT_EQ(codec.decode(Bytes(21, 1), out), -1);

    FixedKey shortKey(Bytes(15, 1));  // a provider that breaks its promise
    pkg::EncT unkeyed(shortKey, 16, 1);
    EXPECT_EQ(shortKey.calls, "pkr");
    EXPECT_EQ(unkeyed.encode(Bytes(9, 1), out), -1);

    pkg::EncT keyed(key, 16, 1);
    // Even with a valid key, empty input fails through both overloads, and out is left empty.
    EXPECT_EQ(keyed.encode(Bytes{}, out), -1);
    const size_t zero = 0;
    EXPECT_EQ(keyed.encode(nullptr, zero, out), -1);
    EXPECT_TRUE(out.empty());
}

// Nonce -1 makes the constructor read the tick count.
TEST_F(EncTTest, NonceMinusOneTakesTheTickCount) {
    FixedKey key(Key0to15());
    const uint32_t before = platform::TickCount();
    pkg::EncT codec(key, 16, -1);
    const uint32_t after = platform::TickCount();
    Bytes out;
    ASSERT_EQ(codec.encode(Bytes{1}, out), 0);
    // After one byte padded to 8 and the pad count at index 8, the nonce sits big-endian in bytes
    // 9 to 12.
    const uint32_t nonce = (uint32_t(out[9]) << 24) | (uint32_t(out[10]) << 16) |
                           (uint32_t(out[11]) << 8) | out[12];
    // Unsigned subtraction keeps this range check right even if the tick count wraps between
    // before and after.
    EXPECT_LE(nonce - before, after - before);
}

// The MapKey override is the hex of bytes 0..15, so the map codec sees the same key as
// KnownContainerVector.
TEST_F(EncTTest, MapKeyAndMapCodecUseTheProductMapKey) {
    ASSERT_TRUE(product::SetOverride("MapKey", "000102030405060708090a0b0c0d0e0f"));
    pkg::detail::MapKey mapKey;
    EXPECT_EQ(mapKey.key(), Key0to15());

    pkg::MapEn7er map;
    pkg::E7r& codec = map;
    Bytes out;
    // These are the expected bytes from KnownContainerVector. The fixture's mask is still set
    // here.
    ASSERT_EQ(codec.decode(Bytes{0x61, 0x8D, 0xCF, 0xD1, 0xA7, 0x9A, 0xAB, 0x6A, 0xE6, 0x31, 0x94,
                                 0xEF, 0x8E, 0x01, 0x83, 0x8B, 0x07, 0x01, 0x02, 0x03, 0x04},
                           out),
              0);
    EXPECT_EQ(out, (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}));

    // With the development key a round trip still works, and the text is enciphered.
    product::ClearOverrides();
    pkg::MapEn7er dev;
    const Bytes text = RandomData(777, 4);
    Bytes enc, dec;
    ASSERT_EQ(dev.encode(text, enc), 0);
    // Only the first 777 bytes of the padded ciphertext are compared with the text.
    EXPECT_NE(Bytes(enc.begin(), enc.begin() + 777), text);
    // A fresh MapEn7er decodes it, so the round trip rests on the key each instance obtains rather
    // than on state in dev.
    ASSERT_EQ(pkg::MapEn7er().decode(enc, dec), 0);
    EXPECT_EQ(dec, text);
}

} // namespace
