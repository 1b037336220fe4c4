/*
 * Checks Md5Hex and FileMd5Hex against published MD5 vectors and against Crypto++'s MD5 as an
 * independent reference. It also checks the text form of the digest and what each function leaves
 * in its output string when it fails. Pattern supplies repeatable pseudo-random bytes, and Hex
 * wraps Md5Hex so that any failed call also fails the test.
 */
#include "Util/Md5.h"

#include "tests/support/TempDir.h"

// Crypto++ puts MD5 in its Weak namespace only when this macro is defined before md5.h is
// included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

// An independent digest to check against: the library's MD5, lowercased.
std::string ReferenceMd5(const std::string& bytes) {
    CryptoPP::Weak::MD5 md5;
    std::string digest;
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(
                                                             new CryptoPP::StringSink(digest))));
    // HexEncoder writes uppercase digits by default, so the reference is lowercased to compare
    // equal with Md5Hex's text.
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digest;
}

std::string Pattern(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step; the unsigned arithmetic wraps modulo 2^32, and the top byte
        // of each state becomes one character.
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    EXPECT_TRUE(Md5Hex(bytes.data(), bytes.size(), out));
    return out;
}

TEST(Md5Hex, StandardVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : vectors)
        EXPECT_EQ(Hex(input), digest) << input;
}

TEST(Md5Hex, MatchesReferenceAcrossBlockBorders) {
    // Lengths 0 to 300 cross several 64-byte MD5 blocks, including 55 to 56 where the padding
    // spills into an extra block. Seeding with n gives each length different bytes.
    for (std::size_t n = 0; n <= 300; ++n) {
        std::string bytes = Pattern(n, static_cast<unsigned>(n));
        ASSERT_EQ(Hex(bytes), ReferenceMd5(bytes)) << "length " << n;
    }
}

TEST(Md5Hex, TextIsLowercaseWithLeadingZeros) {
    // "abc" has digest bytes below 0x10 ("0x0f"-style pairs must keep their zero).
    std::string out = Hex("abc");
    EXPECT_EQ(out.size(), 32u);
    EXPECT_EQ(out.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Hex(std::string("\x00", 1)), "93b885adfe0da089cdf634904fd59f71");
}

TEST(Md5Hex, NullDataEmptiesOutAndFails) {
    std::string out = "previous";
    EXPECT_FALSE(Md5Hex(nullptr, 10, out));
    EXPECT_TRUE(out.empty());
    out = "previous";
    // A zero length with non-null data succeeds and writes the empty input's digest over the old
    // text.
    EXPECT_TRUE(Md5Hex("x", 0, out));
    EXPECT_EQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FileMd5Hex, EqualsMemoryDigest) {
    kxtest::TempDir dir;
    // Block borders, and a file larger than one read block.
    for (std::size_t n : {std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{64},
                          std::size_t{65}, (std::size_t{1} << 20) + 13}) {
        std::string bytes = Pattern(n);
        std::string path = dir.write("f" + std::to_string(n), bytes).string();
        std::string out;
        ASSERT_TRUE(FileMd5Hex(path.c_str(), out)) << n;
        EXPECT_EQ(out, ReferenceMd5(bytes)) << n;
    }
}

TEST(FileMd5Hex, FailureLeavesOutAsPassed) {
    kxtest::TempDir dir;
    std::string empty = dir.write("empty", "").string();
    // A missing file, a zero-byte file and a folder each make FileMd5Hex fail. Unlike Md5Hex with
    // null data, it leaves out as it was passed.
    const std::string paths[] = {(dir / "missing").string(), empty, dir.str()};
    for (const auto& path : paths) {
        std::string out = "kept";
        EXPECT_FALSE(FileMd5Hex(path.c_str(), out)) << path;
        EXPECT_EQ(out, "kept") << path;
    }
    std::string out = "kept";
    EXPECT_FALSE(FileMd5Hex(nullptr, out));
    EXPECT_EQ(out, "kept");
}

} // namespace
