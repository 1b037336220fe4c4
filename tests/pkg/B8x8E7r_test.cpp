/*
 * Checks pkg::B8x8E7r as a Base64 codec. Encoding is compared with fixed vectors and with the
 * Crypto++ encoder without line breaks. Decoding stops at the first character outside the
 * alphabet. Round trips cover every length up to 69 bytes, including decoding in place.
 */
#include "pkg/B8x8E7r.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string S(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(B8x8E7r, EncodeStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},
    };
    pkg::B8x8E7r codec;
    for (const auto& c : cases) {
        // The output starts non-empty, so the check also shows that encode replaces the vector
        // rather than appending to it.
        Bytes out = B("stale");
        EXPECT_EQ(codec.encode(B(c.first), out), 0);
        EXPECT_EQ(S(out), c.second) << c.first;
    }
}

TEST(B8x8E7r, EncodeMatchesLibraryWithoutLineBreaks) {
    Bytes all(256 * 3 + 1);
    // 769 bytes filled with i*31+7 mod 256; since 769 is one more than a multiple of 3, the last
    // group holds a single byte and gets two padding characters.
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i * 31 + 7);
    std::string expected;
    CryptoPP::StringSource(all.data(), all.size(), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(expected), false));
    pkg::B8x8E7r codec;
    Bytes out;
    const size_t length = all.size();
    EXPECT_EQ(codec.encode(all.data(), length, out), 0);
    EXPECT_EQ(S(out), expected);
    Bytes back;
    EXPECT_EQ(codec.decode(out, back), 0);
    EXPECT_EQ(back, all);
}

TEST(B8x8E7r, DecodeStopsAtFirstCharacterOutsideTheAlphabet) {
    // Decoding keeps the full groups before the first character outside the alphabet and turns
    // leftover characters into bytes: two give one byte (TQ gives M), three give two (TWE gives
    // Ma), one gives none (T). Padding, spaces, newlines and -_ all stop it, so TW Fu gives M and
    // TWFuTQ==TWFu gives ManM.
    const std::pair<const char*, const char*> cases[] = {
        {"TWFu", "Man"},   {"TWE", "Ma"},      {"TWE=", "Ma"},        {"TQ", "M"},
        {"TQ==", "M"},     {"T", ""},          {"", ""},               {"TWFu!TWFu", "Man"},
        {"TWFuTQ==TWFu", "ManM"}, {"=TWFu", ""}, {"TW Fu", "M"},       {"TWFu\nTWFu", "Man"},
        {"Zm9vYmFy", "foobar"},   {"Zm9vY", "foo"}, {"-_", ""},
    };
    pkg::B8x8E7r codec;
    for (const auto& c : cases) {
        Bytes out = B("stale");
        EXPECT_EQ(codec.decode(B(c.first), out), 0);
        EXPECT_EQ(S(out), c.second) << c.first;
    }
    Bytes out = B("stale");
    const size_t zero = 0;
    // A null pointer with zero length is accepted and still clears the stale output.
    EXPECT_EQ(codec.decode(nullptr, zero, out), 0);
    EXPECT_TRUE(out.empty());
    // Bytes above 0x7F are outside the alphabet too.
    const Bytes high = {'T', 'W', 'F', 'u', 0xC3, 'T', 'W', 'F', 'u'};
    EXPECT_EQ(codec.decode(high, out), 0);
    EXPECT_EQ(S(out), "Man");
}

TEST(B8x8E7r, RoundTripEveryLength) {
    std::mt19937 rng(5);
    pkg::B8x8E7r codec;
    for (size_t n = 0; n < 70; ++n) {
        Bytes data(n);
        for (auto& x : data)
            x = static_cast<uint8_t>(rng());
        Bytes text, back;
        codec.encode(data, text);
        // Encoded text is padded to a multiple of 4 characters for each length from 0 through 69.
        EXPECT_EQ(text.size() % 4, 0u);
        codec.decode(text, back);
        EXPECT_EQ(back, data) << n;
        // Decoding in place: the output may be the input vector.
        codec.decode(text, text);
        EXPECT_EQ(text, data) << n;
    }
}

} // namespace
