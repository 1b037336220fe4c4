/*
 * Tests in-place protection of memory blocks: ProtectMemory scrambles a buffer whose length is a
 * whole number of 16-byte blocks and records what it needs in a ProtectedMemoryTag, and
 * UnprotectMemory with that same tag brings the bytes back. The tests check a full round trip over
 * several sizes, that each protection draws a fresh IV so equal inputs give unequal outputs, and
 * that bad lengths or a null pointer are refused without touching the data. Under KX_TEST_BUILD,
 * test hooks force failures for a set number of calls and switch between the library cipher and
 * the processor kernel, so both failure paths and cross-use of the two ciphers are covered.
 */
#include "platform/ProtectedMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Byte i is (i * 7 + 3) mod 256, so 0 gives 3, 1 gives 10 and 37 gives 262 - 256 = 6; since 7 is
// odd, any 256 consecutive bytes are all different, and no 16-byte block is uniform.
std::vector<unsigned char> Pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
}

TEST(ProtectedMemory, RoundTripRestoresEveryByteAndHidesThem) {
    // Each length is a whole number of 16-byte blocks, from a single block to a 48-byte tail past
    // 64 KiB.
    for (std::size_t n : {16u, 32u, 4096u, 65536u + 48u}) {
        const auto plain = Pattern(n);
        auto block = plain;
        platform::ProtectedMemoryTag tag;
        // The size is streamed into each failure message so a failing length can be told apart.
        ASSERT_TRUE(platform::ProtectMemory(block.data(), n, tag)) << n;
        // Every 16-byte block must change, not only the first.
        for (std::size_t off = 0; off < n; off += 16)
            EXPECT_NE(0, std::memcmp(block.data() + off, plain.data() + off, 16)) << n << "@" << off;
        // Unprotect needs the same tag that Protect filled in for this block.
        ASSERT_TRUE(platform::UnprotectMemory(block.data(), n, tag)) << n;
        EXPECT_EQ(plain, block) << n;
    }
}

TEST(ProtectedMemory, EachProtectionUsesAFreshKeystream) {
    // Zero blocks would show a reused keystream as equal ciphertexts.
    std::vector<unsigned char> a(64, 0), b(64, 0);
    // Each block gets its own tag; sharing one would make the IV comparison below meaningless.
    platform::ProtectedMemoryTag ta, tb;
    ASSERT_TRUE(platform::ProtectMemory(a.data(), a.size(), ta));
    ASSERT_TRUE(platform::ProtectMemory(b.data(), b.size(), tb));
    EXPECT_NE(a, b);
    // The IVs themselves must differ too, not only the ciphertexts.
    EXPECT_NE(0, std::memcmp(ta.iv, tb.iv, sizeof ta.iv));
}

TEST(ProtectedMemory, RefusesLengthsThatAreNotWholeBlocks) {
    auto block = Pattern(48);
    const auto plain = block;
    platform::ProtectedMemoryTag tag;
    // Zero, 15 and 47 are not multiples of 16, and a null pointer is refused even with a valid
    // length.
    EXPECT_FALSE(platform::ProtectMemory(block.data(), 0, tag));
    EXPECT_FALSE(platform::ProtectMemory(block.data(), 15, tag));
    EXPECT_FALSE(platform::ProtectMemory(block.data(), 47, tag));
    EXPECT_FALSE(platform::ProtectMemory(nullptr, 16, tag));
    EXPECT_FALSE(platform::UnprotectMemory(block.data(), 17, tag));
    // None of the refused calls may have written to the block.
    EXPECT_EQ(plain, block);
}

#ifdef KX_TEST_BUILD
TEST(ProtectedMemory, ForcedFailureLeavesBlockAndTagUntouched) {
    using platform::test::ProtectedMemoryCall;
    const auto plain = Pattern(32);
    auto block = plain;
    platform::ProtectedMemoryTag tag;
    // The IV is pre-filled with 0x5A so that any write by a failed call shows up.
    std::memset(tag.iv, 0x5A, sizeof tag.iv);

    // Without a count, only the next Protect call fails; the call at the line below the failure
    // checks succeeds.
    platform::test::FailNextProtectedMemoryCalls(ProtectedMemoryCall::Protect);
    EXPECT_FALSE(platform::ProtectMemory(block.data(), block.size(), tag));
    EXPECT_EQ(plain, block);
    EXPECT_EQ(0x5A, tag.iv[0]);

    ASSERT_TRUE(platform::ProtectMemory(block.data(), block.size(), tag));  // one failure only
    const auto cipher = block;
    // A count of two makes exactly the next two Unprotect calls fail; the third succeeds.
    platform::test::FailNextProtectedMemoryCalls(ProtectedMemoryCall::Unprotect, 2);
    EXPECT_FALSE(platform::UnprotectMemory(block.data(), block.size(), tag));
    EXPECT_FALSE(platform::UnprotectMemory(block.data(), block.size(), tag));
    // Both failed Unprotect calls must leave the ciphertext as it was.
    EXPECT_EQ(cipher, block);
    ASSERT_TRUE(platform::UnprotectMemory(block.data(), block.size(), tag));
    EXPECT_EQ(plain, block);
    // Clears any leftover forced failures so they cannot reach later tests.
    platform::test::ResetProtectedMemoryFailures();
}

// Where the processor runs our own kernel, a block it protected must come back through
// the library's cipher with the same process key, and the other way round.
TEST(ProtectedMemory, OwnKernelAndLibraryCipherAreInterchangeable) {
    // The destructor turns the library-only switch off even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { platform::test::UseLibraryCipherOnly(false); }
    } restore;
    // 272 is seventeen blocks and 4096 + 48 ends in a three-block tail past a page.
    for (std::size_t n : {16u, 272u, 4096u + 48u}) {
        const auto plain = Pattern(n);
        for (bool protectWithLibrary : {false, true}) {
            auto block = plain;
            platform::ProtectedMemoryTag tag;
            // Protects with one cipher and unprotects with the other, in both orders.
            platform::test::UseLibraryCipherOnly(protectWithLibrary);
            ASSERT_TRUE(platform::ProtectMemory(block.data(), n, tag));
            EXPECT_NE(plain, block);
            platform::test::UseLibraryCipherOnly(!protectWithLibrary);
            ASSERT_TRUE(platform::UnprotectMemory(block.data(), n, tag));
            // The switch is reset before the comparison so a failing EXPECT does not leave it set.
            platform::test::UseLibraryCipherOnly(false);
            EXPECT_EQ(plain, block) << n << (protectWithLibrary ? " library first" : " kernel first");
        }
    }
}
#endif

} // namespace
