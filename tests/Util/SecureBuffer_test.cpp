/*
 * Tests SecureBuffer, a growable byte block that can be protected in place, which enciphers its
 * bytes and makes Data, Append, Assign and Reserve throw std::logic_error, and then unprotected
 * again. It also tests SecureBufferAccess, a scope guard that unprotects a buffer while it lives
 * and protects it again at the end only if it did the unprotecting. Further tests cover capacity
 * growth, zeroing of unused bytes, refusal of oversized requests, moves, Clear and Wipe. In test
 * builds a platform hook makes the next protect or unprotect call fail, and the fixture resets it
 * after each test so an armed failure cannot reach the next test.
 */
#include "Util/Security/SecureBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using Util::Security::SecureBuffer;
using Util::Security::SecureBufferAccess;

namespace {

// The exact message that every refused call must carry in its std::logic_error.
const char kProtectedText[] = "SecureBuffer is protected; unprotect it before use";

// Calls Data(), which throws on a protected buffer, so the tests call it only while the buffer is
// readable.
std::string Contents(SecureBuffer& b) { return std::string(b.Data(), b.Size()); }

// True when every byte from Size() to Capacity() is zero.
bool TailIsZero(SecureBuffer& b) {
    for (std::size_t i = b.Size(); i < b.Capacity(); ++i)
        if (b.Data()[i] != 0)
            return false;
    return true;
}

template <class F>
void ExpectRefused(F&& f) {
    // Fails the test if f returns normally and checks the message if it throws std::logic_error;
    // any other exception type escapes and fails the test too.
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(kProtectedText, e.what());
    }
}

class SecureBufferTest : public ::testing::Test {
protected:
    void TearDown() override {
#ifdef KX_TEST_BUILD
        platform::test::ResetProtectedMemoryFailures();
#endif
    }
};

TEST_F(SecureBufferTest, GrowthRoundsTo16AndAtLeastDoubles) {
    struct Case {
        std::vector<std::size_t> appends;
        std::size_t size;
        std::size_t capacity;
    };
    // Capacity is the needed size rounded up to a multiple of 16, and at least twice the old
    // capacity once a block exists. For {10, 41}, 10 gives 16, then 51 rounds to 64. For {48, 1},
    // 49 rounds to 64 but doubling 48 gives 96. For {100, 1}, the first append already gives 112,
    // so the second needs no growth. A zero-length first append allocates nothing.
    const Case cases[] = {
        {{10}, 10, 16},   {{10, 41}, 51, 64}, {{2}, 2, 16},      {{16}, 16, 16},
        {{17}, 17, 32},   {{16, 1}, 17, 32},  {{48, 1}, 49, 96}, {{100, 1}, 101, 112},
        {{0}, 0, 0},      {{10, 0}, 10, 16},  {{1, 1, 1, 14}, 17, 32},
    };
    for (const auto& c : cases) {
        SecureBuffer b;
        std::string expect;
        for (std::size_t n : c.appends) {
            // Each piece takes its letter from the current length, so consecutive pieces usually
            // differ and a misplaced piece shows up in the contents check.
            const std::string piece(n, static_cast<char>('a' + expect.size() % 26));
            b.Append(piece.data(), piece.size());
            expect += piece;
        }
        EXPECT_EQ(c.size, b.Size()) << testing::PrintToString(c.appends);
        EXPECT_EQ(c.capacity, b.Capacity()) << testing::PrintToString(c.appends);
        EXPECT_EQ(expect, Contents(b));
        // Growth must keep the old bytes in order and leave every byte past Size at zero.
        EXPECT_TRUE(TailIsZero(b));
    }
}

TEST_F(SecureBufferTest, EmptyBufferHasNoBlockUntilBytesArrive) {
    SecureBuffer b;
    // A new buffer has no block at all, and zero-length Append or Assign calls do not create one.
    EXPECT_EQ(nullptr, b.Data());
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(0u, b.Capacity());
    EXPECT_FALSE(b.IsProtected());
    b.Append("x", 0);
    EXPECT_EQ(nullptr, b.Data());
    b.Assign("x", 0);
    EXPECT_EQ(nullptr, b.Data());
}

TEST_F(SecureBufferTest, AppendInTwoPiecesKeepsOrder) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    SecureBuffer b;
    b.Append(text.data(), 10);
    b.Append(text.data() + 10, text.size() - 10);
    EXPECT_EQ(text, Contents(b));
}

TEST_F(SecureBufferTest, ReserveAllocatesOnceAndNeverShrinks) {
    SecureBuffer b;
    // Reserve rounds up to a multiple of 16 without the doubling Append applies: 100 gives 112, a
    // later smaller request keeps 112, and 113 gives 128 rather than twice 112.
    b.Reserve(100);
    EXPECT_EQ(112u, b.Capacity());
    EXPECT_EQ(0u, b.Size());
    const char* block = b.Data();
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(TailIsZero(b));
    const std::string text(112, 'r');
    b.Append(text.data(), text.size());
    // Filling exactly up to the reserved capacity must not reallocate, so the block address is
    // unchanged.
    EXPECT_EQ(block, b.Data());  // no growth up to the reserved capacity
    b.Reserve(10);
    EXPECT_EQ(112u, b.Capacity());
    EXPECT_EQ(text, Contents(b));
    b.Reserve(113);
    EXPECT_EQ(128u, b.Capacity());
    EXPECT_EQ(text, Contents(b));
}

TEST_F(SecureBufferTest, AppendOfItsOwnBytesSurvivesGrowth) {
    SecureBuffer b;
    b.Append("0123456789abcdef", 16);
    // The source points into the block being replaced as it grows from 16 to 32, and the copied
    // bytes must still arrive intact.
    b.Append(b.Data(), b.Size());  // forces growth while the source is the old block
    EXPECT_EQ("0123456789abcdef0123456789abcdef", Contents(b));
    // The buffer is full at 32 bytes, so this 4-byte self-append from the middle grows the block
    // again.
    b.Append(b.Data() + 4, 4);
    EXPECT_EQ("0123456789abcdef0123456789abcdef4567", Contents(b));
}

TEST_F(SecureBufferTest, AssignOfShorterContentKeepsBlockAndZerosTheRest) {
    SecureBuffer b;
    const std::string longText(40, 'x');
    // 40 bytes round up to 48. A shorter Assign, even an empty one, keeps that block and zeros
    // everything past the new size.
    b.Assign(longText.data(), longText.size());
    EXPECT_EQ(48u, b.Capacity());
    b.Assign("yyyyy", 5);
    EXPECT_EQ(48u, b.Capacity());
    EXPECT_EQ("yyyyy", Contents(b));
    EXPECT_TRUE(TailIsZero(b));
    b.Assign("", 0);
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(48u, b.Capacity());
    EXPECT_TRUE(TailIsZero(b));
}

TEST_F(SecureBufferTest, ProtectEnciphersWholeBlockAndRefusesAccess) {
    const std::string text = "firmware image bytes, 37 bytes long.";
    SecureBuffer b;
    b.Append(text.data(), text.size());
    // The text needs more than 32 bytes, so capacity is 48, which is three 16-byte pieces.
    ASSERT_EQ(48u, b.Capacity());
    const char* block = b.Data();
    // A copy of the whole block, zero tail included, taken before Protect so the round trip can be
    // compared byte for byte.
    const std::vector<char> plain(block, block + b.Capacity());

    ASSERT_TRUE(b.Protect());
    EXPECT_TRUE(b.IsProtected());
    // The zero tail is enciphered as well: every 16-byte piece of the block changed.
    for (std::size_t off = 0; off < plain.size(); off += 16)
        EXPECT_NE(0, std::memcmp(block + off, plain.data() + off, 16)) << off;

    // Both Data overloads and every changing call are refused, even a zero-length Append that
    // would change nothing, while Size and Capacity stay readable.
    ExpectRefused([&] { b.Data(); });
    ExpectRefused([&] { static_cast<const SecureBuffer&>(b).Data(); });
    ExpectRefused([&] { b.Append("z", 1); });
    ExpectRefused([&] { b.Assign("z", 1); });
    ExpectRefused([&] { b.Reserve(1000); });
    ExpectRefused([&] { b.Append("z", 0); });
    EXPECT_EQ(text.size(), b.Size());
    EXPECT_EQ(48u, b.Capacity());
    EXPECT_TRUE(b.Protect());  // already protected: nothing happens

    ASSERT_TRUE(b.Unprotect());
    EXPECT_FALSE(b.IsProtected());
    // Unprotect deciphers in place: the same block address comes back holding the original bytes,
    // tail included.
    EXPECT_EQ(block, b.Data());
    EXPECT_EQ(plain, std::vector<char>(block, block + b.Capacity()));
    EXPECT_TRUE(b.Unprotect());  // not protected: nothing happens
}

TEST_F(SecureBufferTest, AccessScopesNestAndRestoreProtection) {
    SecureBuffer b;
    b.Append("secret", 6);
    ASSERT_TRUE(b.Protect());
    {
        // outer is the scope that unprotects the buffer, so the buffer is protected again only
        // after outer ends; inner finds it already open and leaves it open.
        SecureBufferAccess outer(b);
        ASSERT_TRUE(outer.Ok());
        EXPECT_EQ("secret", Contents(b));
        {
            SecureBufferAccess inner(b);  // finds it open: leaves it open
            EXPECT_TRUE(inner.Ok());
            EXPECT_EQ("secret", Contents(b));
        }
        EXPECT_FALSE(b.IsProtected());
        EXPECT_EQ("secret", Contents(b));
    }
    EXPECT_TRUE(b.IsProtected());
    ASSERT_TRUE(b.Unprotect());
    EXPECT_EQ("secret", Contents(b));

    {
        // This scope found the buffer unprotected, so the buffer is still readable after it ends.
        SecureBufferAccess access(b);  // unprotected buffer stays unprotected
        EXPECT_TRUE(access.Ok());
    }
    EXPECT_FALSE(b.IsProtected());
}

TEST_F(SecureBufferTest, AccessScopeLeavesProtectionTheScopeSetItself) {
    SecureBuffer b;
    b.Append("abc", 3);
    ASSERT_TRUE(b.Protect());
    {
        // The scope unprotects the buffer, and the code inside protects it again; after the scope
        // the buffer is still protected, and the bytes appended inside survive the round trip.
        SecureBufferAccess access(b);
        ASSERT_TRUE(access.Ok());
        b.Append("def", 3);
        ASSERT_TRUE(b.Protect());
    }
    EXPECT_TRUE(b.IsProtected());
    ASSERT_TRUE(b.Unprotect());
    EXPECT_EQ("abcdef", Contents(b));
}

TEST_F(SecureBufferTest, MovingCarriesContentsAndProtection) {
    SecureBuffer source;
    source.Append("moved contents", 14);
    ASSERT_TRUE(source.Protect());

    // A move carries the block and the protected state; the source is left empty, unprotected and
    // without a block.
    SecureBuffer constructed(std::move(source));
    EXPECT_TRUE(constructed.IsProtected());
    EXPECT_FALSE(source.IsProtected());
    EXPECT_EQ(0u, source.Size());
    EXPECT_EQ(0u, source.Capacity());
    EXPECT_EQ(nullptr, source.Data());

    SecureBuffer assigned;
    // The target's 31 old bytes are replaced by the moved block.
    assigned.Append("old target bytes that get wiped", 31);
    assigned = std::move(constructed);
    EXPECT_TRUE(assigned.IsProtected());
    EXPECT_FALSE(constructed.IsProtected());
    EXPECT_EQ(nullptr, constructed.Data());
    ASSERT_TRUE(assigned.Unprotect());
    EXPECT_EQ("moved contents", Contents(assigned));

    // Re-protected after the move: a fresh protection still round-trips.
    ASSERT_TRUE(assigned.Protect());
    auto& self = assigned;
    // Self-move assignment must leave the protected contents and state intact.
    assigned = std::move(self);
    EXPECT_TRUE(assigned.IsProtected());
    ASSERT_TRUE(assigned.Unprotect());
    EXPECT_EQ("moved contents", Contents(assigned));

    // The emptied source is an ordinary buffer again.
    source.Append("ok", 2);
    EXPECT_EQ("ok", Contents(source));
}

TEST_F(SecureBufferTest, ClearWhileProtectedLeavesUsableEmptyBuffer) {
    SecureBuffer b;
    const std::string text(100, 'c');
    b.Append(text.data(), text.size());
    ASSERT_TRUE(b.Protect());
    // Clear on a protected buffer drops the block and returns it to the state of a new buffer, so
    // the next Append starts again at capacity 16.
    b.Clear();
    EXPECT_FALSE(b.IsProtected());
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(0u, b.Capacity());
    EXPECT_EQ(nullptr, b.Data());
    b.Append("hi", 2);
    EXPECT_EQ(2u, b.Size());
    EXPECT_EQ(16u, b.Capacity());
    EXPECT_EQ("hi", Contents(b));
}

TEST_F(SecureBufferTest, EmptyBufferProtectsWithoutAnyBlock) {
    SecureBuffer b;
    // With no block, Protect only sets the state, and Append is still refused until Unprotect.
    ASSERT_TRUE(b.Protect());
    EXPECT_TRUE(b.IsProtected());
    ExpectRefused([&] { b.Append("a", 1); });
    ASSERT_TRUE(b.Unprotect());
    EXPECT_FALSE(b.IsProtected());
    b.Append("a", 1);
    EXPECT_EQ("a", Contents(b));
}

TEST_F(SecureBufferTest, OversizedRequestsAreRefusedWithoutChange) {
    SecureBuffer b;
    b.Append("abc", 3);
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    // Each request overflows: max - 14 rounds past the largest size_t when rounded up to 16, and 3
    // + (max - 2) wraps. The length_error comes before any change to contents or capacity.
    EXPECT_THROW(b.Reserve(max), std::length_error);
    EXPECT_THROW(b.Reserve(max - 14), std::length_error);
    EXPECT_THROW(b.Append("x", max - 2), std::length_error);
    EXPECT_EQ("abc", Contents(b));
    EXPECT_EQ(16u, b.Capacity());
}

TEST(SecureBufferWipe, ZerosTheBlockAndIgnoresEmptyInput) {
    unsigned char block[18];
    std::memset(block, 0xAB, sizeof block);
    // Wipe zeros exactly the given range and no byte on either side; a zero length leaves memory
    // alone, and a null pointer must not crash.
    Util::Security::Wipe(block + 1, 16);
    EXPECT_EQ(0xAB, block[0]);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(0, block[i]) << i;
    EXPECT_EQ(0xAB, block[17]);
    Util::Security::Wipe(block, 0);
    EXPECT_EQ(0xAB, block[0]);
    Util::Security::Wipe(nullptr, 16);  // must not crash
}

#ifdef KX_TEST_BUILD
using platform::test::FailNextProtectedMemoryCalls;
using platform::test::ProtectedMemoryCall;

TEST_F(SecureBufferTest, FailedProtectLeavesBufferReadable) {
    SecureBuffer b;
    b.Append("plain", 5);
    // Arms one failure for the next platform protect call. Protect reports false and leaves the
    // bytes readable, and the next Protect succeeds because the failure has been used up.
    FailNextProtectedMemoryCalls(ProtectedMemoryCall::Protect);
    EXPECT_FALSE(b.Protect());
    EXPECT_FALSE(b.IsProtected());
    EXPECT_EQ("plain", Contents(b));
    EXPECT_TRUE(b.Protect());
}

TEST_F(SecureBufferTest, FailedUnprotectKeepsBufferProtected) {
    SecureBuffer b;
    b.Append("plain", 5);
    ASSERT_TRUE(b.Protect());
    // A failed Unprotect keeps the buffer protected and refusing access; the next Unprotect
    // succeeds.
    FailNextProtectedMemoryCalls(ProtectedMemoryCall::Unprotect);
    EXPECT_FALSE(b.Unprotect());
    EXPECT_TRUE(b.IsProtected());
    ExpectRefused([&] { b.Data(); });
    ASSERT_TRUE(b.Unprotect());
    EXPECT_EQ("plain", Contents(b));
}

TEST_F(SecureBufferTest, FailedAccessReportsNotOkAndLeavesBufferProtected) {
    SecureBuffer b;
    b.Append("plain", 5);
    ASSERT_TRUE(b.Protect());
    {
        FailNextProtectedMemoryCalls(ProtectedMemoryCall::Unprotect);
        // The scope's own unprotect fails, so Ok() is false and the buffer stays protected both
        // during and after the scope.
        SecureBufferAccess access(b);
        EXPECT_FALSE(access.Ok());
        EXPECT_TRUE(b.IsProtected());
    }
    EXPECT_TRUE(b.IsProtected());
    ASSERT_TRUE(b.Unprotect());
    EXPECT_EQ("plain", Contents(b));
}

TEST_F(SecureBufferTest, FailedReprotectAtScopeEndLeavesBufferReadable) {
    SecureBuffer b;
    b.Append("plain", 5);
    ASSERT_TRUE(b.Protect());
    {
        SecureBufferAccess access(b);
        ASSERT_TRUE(access.Ok());
        // The failure armed here hits the protect call at the end of the scope, so the buffer is
        // left unprotected and readable.
        FailNextProtectedMemoryCalls(ProtectedMemoryCall::Protect);
    }
    EXPECT_FALSE(b.IsProtected());
    EXPECT_EQ("plain", Contents(b));
}

TEST_F(SecureBufferTest, EmptyBufferNeverCallsThePlatform) {
    // Both failures are armed, yet the empty buffer's Protect and Unprotect still succeed; the
    // armed protect failure hits only once a block exists.
    FailNextProtectedMemoryCalls(ProtectedMemoryCall::Protect);
    FailNextProtectedMemoryCalls(ProtectedMemoryCall::Unprotect);
    SecureBuffer b;
    EXPECT_TRUE(b.Protect());
    EXPECT_TRUE(b.Unprotect());
    // The armed failures are still pending, so the platform was not asked.
    b.Append("x", 1);
    EXPECT_FALSE(b.Protect());
}
#endif

} // namespace
