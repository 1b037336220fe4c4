// The wide keystream path against the scalar one: same bytes for every counter, run
// shape and length, including counters whose low byte rolls over inside a block of
// lanes and counters that wrap at 2^32.
#include "pkg/BlowfishCounter.h"
#include "pkg/BlowfishStream.h"

#include "tests/support/RandomBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The same seed gives the same bytes, so each Expect call is repeatable.
Bytes Random(size_t n, unsigned seed) { return kxtest::RandomBytes(n, seed); }

class BlowfishCounterPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The wide path is compared only where Best reports it; elsewhere the test is skipped
        // rather than comparing the scalar path with itself.
        if (pkg::BlowfishCounter::Best() != pkg::BlowfishCounter::Path::Wide)
            GTEST_SKIP() << "this processor runs the scalar path only";
    }

    // The scalar path run in place gives the expected bytes. The wide path must match them both in
    // place and from a separate input buffer into a separate output buffer, with the same counter
    // and run length.
    static void Expect(const Bytes& key, uint32_t counter, size_t bytes, size_t runBytes, unsigned seed) {
        // Wide is asked for by name, and the ASSERT below makes sure the object did not take
        // another path.
        pkg::BlowfishCounter wide(pkg::BlowfishCounter::Path::Wide);
        pkg::BlowfishCounter scalar(pkg::BlowfishCounter::Path::Scalar);
        ASSERT_EQ(wide.path(), pkg::BlowfishCounter::Path::Wide);
        wide.setKey(key.data(), key.size());
        scalar.setKey(key.data(), key.size());
        // Exactly sized buffers, so a read or write past the end shows under ASan.
        const Bytes plain = Random(bytes, seed);
        Bytes expected = plain;
        scalar.crypt(counter, expected.data(), expected.data(), bytes, runBytes);
        Bytes inPlace = plain;
        wide.crypt(counter, inPlace.data(), inPlace.data(), bytes, runBytes);
        EXPECT_EQ(inPlace, expected) << "in place: counter " << counter << " bytes " << bytes << " run " << runBytes;
        Bytes copied(bytes);
        wide.crypt(counter, plain.data(), copied.data(), bytes, runBytes);
        EXPECT_EQ(copied, expected) << "copied: counter " << counter << " bytes " << bytes << " run " << runBytes;
    }
};

TEST_F(BlowfishCounterPaths, SameBytesAcrossCountersLengthsAndRuns) {
    // Counters near a low-byte rollover (0xF0, 0xF7, 0xFF, 0x1F3) and just below 2^32 (0xFFFFFFC1
    // onward), so the unit counters of one call cross those points partway through.
    const uint32_t counters[] = {0,          1,          0xF0,       0xF7,       0xFF,       0x1F3,
                                 0x12345678, 0xFFFFF00F, 0xFFFFFFC1, 0xFFFFFFF0, 0xFFFFFFFF, 0x7FFFFFE9};
    // Unit counts just below, at and above 16, 32, 64 and 128, each unit being 16 bytes.
    const size_t units[] = {1, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 257};
    const size_t runs[] = {16, 48, 256, 512, 1024, 4000};
    unsigned seed = 1;
    for (size_t keyLength : {1u, 8u, 32u, 56u}) {
        const Bytes key = Random(keyLength, 100 + static_cast<unsigned>(keyLength));
        for (uint32_t c : counters)
            for (size_t u : units)
                Expect(key, c, u * 16, u * 16, ++seed);
        for (size_t run : runs)
            for (size_t u : {1u, 32u, 95u, 200u, 513u})
                Expect(key, 0xFFFFFE00u + static_cast<uint32_t>(run), u * 16, run, ++seed);
    }
}

TEST_F(BlowfishCounterPaths, ManyCountersOneUnitEach) {
    const Bytes key = Random(32, 7);
    std::mt19937 rng(3);
    // 300 random counters with 1024 bytes each and a run of 16 bytes, so every unit is its own
    // run.
    for (int i = 0; i < 300; ++i)
        Expect(key, static_cast<uint32_t>(rng()), 64 * 16, 16, 1000 + i);
}

// Deciphering a long reply in one call over many 512-byte pieces gives the bytes
// of one call per piece, and the counter grows the same.
TEST(BlowfishStreamPieces, MatchesOneCallPerPiece) {
    const Bytes key = Random(32, 11);
    for (uint32_t start : {0u, 0x300u, 0xFFFFF000u}) {
        for (size_t length : {0u, 16u, 512u, 1024u, 1040u, 2048u, 5120u, 65536u + 48u}) {
            const Bytes plain = Random(length, static_cast<unsigned>(length));
            Bytes expected = plain;
            pkg::BlowfishStream one(start, key.data(), key.size());
            for (size_t at = 0; at < length; at += 512)
                one.crypt(expected.data() + at, std::min<size_t>(512, length - at));
            pkg::BlowfishStream many(start, key.data(), key.size());
            Bytes out(length);
            // cryptPieces does the same work in one call, reading from a separate input buffer.
            many.cryptPieces(plain.data(), out.data(), length, 512);
            EXPECT_EQ(out, expected) << start << " " << length;
            EXPECT_EQ(many.counter(), one.counter());
        }
    }
    pkg::BlowfishStream s(0, key.data(), key.size());
    Bytes data(64);
    // Length 24 and piece 24 are not multiples of 16, piece 0 has no size, and the last call's
    // input is null. Each throws argument_error, and the counter stays 0.
    EXPECT_THROW(s.cryptPieces(data.data(), data.data(), 24, 512), argument_error);
    EXPECT_THROW(s.cryptPieces(data.data(), data.data(), 64, 24), argument_error);
    EXPECT_THROW(s.cryptPieces(data.data(), data.data(), 64, 0), argument_error);
    EXPECT_THROW(s.cryptPieces(nullptr, data.data(), 64, 16), argument_error);
    EXPECT_EQ(s.counter(), 0u);
}

} // namespace
