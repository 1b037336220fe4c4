/*
 * Checks pkg::BlowfishStream, a counter-mode stream over Blowfish, against a keystream built block
 * by block with Crypto++. It then checks the counter, key and argument rules, argument_error's
 * message, and pkg::UpdateStream, which keys the same stream from the product transport key. A
 * stream's counter() is where the next call, or a new stream started from that value, continues.
 */
#include "pkg/BlowfishStream.h"
#include "pkg/UpdateStream.h"

#include "Util/ProductData.h"

#include "tests/support/RandomBytes.h"

#include <cryptopp/blowfish.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomKey(size_t n, unsigned seed) { return kxtest::RandomBytes(n, seed); }

// Keystream of the counter mode, made with the library's Blowfish: the counter
// block of unit i is (counter + i) big-endian four times, enciphered as two blocks.
Bytes ReferenceKeystream(const Bytes& key, uint32_t counter, size_t units) {
    CryptoPP::Blowfish::Encryption bf(key.data(), key.size());
    Bytes ks(units * 16);
    for (size_t i = 0; i < units; ++i) {
        const uint32_t c = counter + static_cast<uint32_t>(i);
        uint8_t block[16];
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b)
                block[4 * w + b] = static_cast<uint8_t>(c >> (24 - 8 * b));
        bf.ProcessBlock(block, ks.data() + 16 * i);
        bf.ProcessBlock(block + 8, ks.data() + 16 * i + 8);
    }
    return ks;
}

// Takes a by value and returns it xored with the first a.size() bytes of b, so b must be at least
// as long.
Bytes Xor(Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return a;
}

Bytes Key32() {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i);
    return key;
}

TEST(BlowfishStream, KnownVector) {
    const Bytes key = Key32();
    pkg::BlowfishStream s(0x10, key.data(), key.size());
    Bytes data(32, 0);
    // Zero data makes the output the keystream itself: two units with counters 0x10 and 0x11.
    // Within each unit the two 8-byte halves are equal, because the counter block repeats one word
    // and both halves encipher alike.
    s.crypt(data);
    const Bytes expected = {
        0x58, 0x07, 0x32, 0x3D, 0x4F, 0x20, 0x2B, 0x75, 0x58, 0x07, 0x32, 0x3D, 0x4F, 0x20, 0x2B, 0x75,
        0x8E, 0xDE, 0x39, 0x65, 0xB4, 0xD2, 0xAD, 0x1E, 0x8E, 0xDE, 0x39, 0x65, 0xB4, 0xD2, 0xAD, 0x1E};
    EXPECT_EQ(data, expected);
    // The counter grows by the 32 bytes processed (0x10 + 32 = 0x30), not by the two units.
    EXPECT_EQ(s.counter(), 0x30u);
}

TEST(BlowfishStream, BlockCipherKnownAnswers) {
    // A stream unit whose counter block is (c, c) enciphers both halves like ECB.
    struct Case {
        Bytes key;
        uint32_t counter;
    };
    // Keys of 8, 8, 56 and 4 bytes with counters from 0 to 0xFFFFFFFF; each gives one 16-byte unit
    // to compare with the library's output.
    const Case cases[] = {
        {Bytes(8, 0), 0},
        {{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}, 0x01234567},
        {Bytes(56, 0xA5), 0xFFFFFFFF},
        {RandomKey(4, 3), 77},
    };
    for (const auto& c : cases) {
        pkg::BlowfishStream s(c.counter, c.key.data(), c.key.size());
        Bytes data(16, 0);
        s.crypt(data);
        EXPECT_EQ(data, ReferenceKeystream(c.key, c.counter, 1)) << c.key.size();
    }
    // Standard known answer: all-zero key and block.
    pkg::BlowfishStream zero(0, Bytes(8, 0).data(), 8);
    Bytes data(16, 0);
    zero.crypt(data);
    // Only the first half is compared, since the second half enciphers the same all-zero block and
    // comes out equal.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 8),
              (Bytes{0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78}));
}

TEST(BlowfishStream, MatchesLibraryOverManyUnitsKeysAndCounterWrap) {
    for (size_t keyLength : {4u, 5u, 16u, 32u, 55u, 56u}) {
        const Bytes key = RandomKey(keyLength, static_cast<unsigned>(keyLength));
        // From 0xFFFFFFF0 with up to 64 units, the unit counters pass 2^32 and wrap, as the
        // uint32_t addition in the reference does.
        for (uint32_t start : {0u, 0x10u, 0xFFFFFFF0u}) {
            for (size_t units : {1u, 3u, 4u, 5u, 9u, 64u}) {
                const Bytes plain = RandomKey(units * 16, static_cast<unsigned>(units));
                Bytes data = plain;
                pkg::BlowfishStream s(start, key.data(), key.size());
                s.crypt(data.data(), data.size());
                EXPECT_EQ(data, Xor(plain, ReferenceKeystream(key, start, units)))
                    << keyLength << " " << start << " " << units;
                // The counter grows by the bytes processed, units * 16, modulo 2^32.
                EXPECT_EQ(s.counter(), start + static_cast<uint32_t>(units * 16));
            }
        }
    }
}

TEST(BlowfishStream, ShortKeysRepeatCyclically) {
    const Bytes one = {0x41};
    const Bytes three = {1, 2, 3};
    const Bytes four(4, 0x41);
    const Bytes twelve = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    Bytes a(48, 0), b(48, 0), c(48, 0), d(48, 0);
    // A 1-byte key matches the same byte four times, and a 3-byte key matches itself repeated four
    // times, because Blowfish's key schedule reads the key cyclically.
    pkg::BlowfishStream(5, one.data(), 1).crypt(a);
    pkg::BlowfishStream(5, four.data(), 4).crypt(b);
    pkg::BlowfishStream(5, three.data(), 3).crypt(c);
    pkg::BlowfishStream(5, twelve.data(), 12).crypt(d);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, d);
    // 48 bytes are 3 units starting at counter 5.
    EXPECT_EQ(b, ReferenceKeystream(four, 5, 3));
}

TEST(BlowfishStream, CounterAdvancesByBytesBetweenCalls) {
    const Bytes key = Key32();
    const uint32_t s0 = 1000;
    const Bytes plain = RandomKey(1024, 9);
    Bytes data = plain;
    pkg::BlowfishStream s(s0, key.data(), key.size());
    s.crypt(data.data(), 512);
    EXPECT_EQ(s.counter(), s0 + 512);
    s.crypt(data.data() + 512, 512);
    EXPECT_EQ(s.counter(), s0 + 1024);

    // The second call's units start at s0 + 512, where the counter stood after 512 bytes, not at
    // s0 + 32, where the first call's units ended.
    Bytes expected = ReferenceKeystream(key, s0, 32);  // s0 .. s0+31
    const Bytes second = ReferenceKeystream(key, s0 + 512, 32);  // s0+512 .. s0+543
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(data, Xor(plain, expected));

    // A new stream from counter() continues where the last one stopped.
    Bytes more = RandomKey(32, 10), viaNew = more;
    pkg::BlowfishStream(s.counter(), key.data(), key.size()).crypt(viaNew);
    s.crypt(more);
    EXPECT_EQ(more, viaNew);
}

TEST(BlowfishStream, SameStartRestoresData) {
    const Bytes key = RandomKey(20, 1);
    const Bytes plain = RandomKey(4096, 2);
    Bytes data = plain;
    // The stream xors data with the keystream, so running it twice from the same start and key
    // restores the input.
    pkg::BlowfishStream(42, key.data(), key.size()).crypt(data);
    EXPECT_NE(data, plain);
    pkg::BlowfishStream(42, key.data(), key.size()).crypt(data);
    EXPECT_EQ(data, plain);
}

TEST(BlowfishStream, ArgumentErrorsLeaveTheCounter) {
    const Bytes key = Key32();
    pkg::BlowfishStream s(7, key.data(), key.size());
    Bytes data(64, 0);
    // Lengths that are zero or not a multiple of 16 throw argument_error, whose message here has
    // an empty detail after the fixed prefix.
    for (size_t length : {0u, 8u, 24u, 1u, 17u}) {
        try {
            s.crypt(data.data(), length);
            ADD_FAILURE() << "no throw for " << length;
        } catch (const argument_error& e) {
            EXPECT_STREQ(e.what(), "argument invalid\n");
        }
    }
    EXPECT_THROW(s.crypt(nullptr, 16), argument_error);
    Bytes odd(24, 0);
    EXPECT_THROW(s.crypt(odd), argument_error);
    Bytes empty;
    // The vector overload given an empty vector throws std::out_of_range instead, with the text
    // shown.
    try {
        s.crypt(empty);
        ADD_FAILURE() << "no throw for an empty vector";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    // None of the failing calls moved the counter or wrote into data.
    EXPECT_EQ(s.counter(), 7u);
    EXPECT_EQ(data, Bytes(64, 0));
}

TEST(BlowfishStream, KeyLengthErrors) {
    const Bytes key(57, 1);
    try {
        // Valid key lengths run from 1 to 56 bytes. Lengths 0 and 57 throw runtime_error with
        // different messages, and so does a null key.
        pkg::BlowfishStream s(0, key.data(), 0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Incorrect key length");
    }
    try {
        pkg::BlowfishStream s(0, key.data(), 57);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot use a key greater than 56 bytes.");
    }
    EXPECT_THROW(pkg::BlowfishStream(0, nullptr, 8), std::runtime_error);
    EXPECT_NO_THROW(pkg::BlowfishStream(0, key.data(), 56));
    EXPECT_NO_THROW(pkg::BlowfishStream(0, key.data(), 1));
}

TEST(ArgumentError, MessageAndType) {
    const argument_error e("x");
    // what() puts the fixed prefix and a newline before the detail, including when read through
    // std::invalid_argument.
    EXPECT_STREQ(e.what(), "argument invalid\nx");
    const std::invalid_argument& base = e;
    EXPECT_STREQ(base.what(), "argument invalid\nx");
}

class UpdateStreamTest : public ::testing::Test {
protected:
    // Clears the TransportKey overrides set in the test below.
    void TearDown() override { product::ClearOverrides(); }
};

TEST_F(UpdateStreamTest, KeyedWithFirst32BytesOfTransportKey) {
    const std::string key = product::TransportKey();
    // The product transport key has 33 characters; UpdateStream keys Blowfish with only the first
    // 32.
    ASSERT_EQ(key.size(), 33u);
    Bytes a(64, 0), b(64, 0);
    pkg::UpdateStream u(0x1234);
    // The call goes through the StreamEncrypter base to show that it reaches the stream's crypt.
    pkg::StreamEncrypter& asStream = u;
    asStream.crypt(a);
    pkg::BlowfishStream(0x1234, reinterpret_cast<const uint8_t*>(key.data()), 32).crypt(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(u.counter(), 0x1234u + 64);

    // The 33rd character takes no part; the others do.
    std::string last = key;
    // Swapping between x and y always changes the character, whatever it was.
    last[32] = last[32] == 'x' ? 'y' : 'x';
    ASSERT_TRUE(product::SetOverride("TransportKey", last));
    Bytes c(64, 0);
    pkg::UpdateStream(0x1234).crypt(c);
    EXPECT_EQ(c, a);
    std::string first = key;
    first[0] = first[0] == 'x' ? 'y' : 'x';
    ASSERT_TRUE(product::SetOverride("TransportKey", first));
    Bytes d(64, 0);
    pkg::UpdateStream(0x1234).crypt(d);
    EXPECT_NE(d, a);
}

} // namespace
