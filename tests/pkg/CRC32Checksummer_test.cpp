/*
 * Checks pkg::CRC32Checksummer, a reflected CRC-32 that starts at all ones and skips the final
 * exclusive-or. It is compared with a bit-by-bit reference at many lengths, alignments and piece
 * sizes, fed in one call or chained through update from kInitial. checksumFile is checked on a
 * present file and a missing one.
 */
#include "pkg/CRC32Checksummer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/TempDir.h"

namespace {

// Bit-at-a-time reference of the reflected CRC-32 with no final exclusive-or.
uint32_t ReferenceJamCrc(const uint8_t* p, size_t n) {
    uint32_t v = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        v ^= p[i];
        for (int b = 0; b < 8; ++b)
            v = (v >> 1) ^ ((v & 1u) ? 0xEDB88320u : 0u);
    }
    return v;
}

std::vector<uint8_t> BytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(CRC32Checksummer, KnownValues) {
    pkg::CRC32Checksummer crc;
    // An empty input leaves the all-ones start unchanged because no final exclusive-or is applied;
    // a null pointer with zero length gives the same.
    EXPECT_EQ(crc.checksum(std::vector<uint8_t>{}), 0xFFFFFFFFu);
    // 0x340BC6D9 is the bitwise complement of 0xCBF43926, the usual CRC-32 check value for
    // 123456789, since only the final exclusive-or differs.
    EXPECT_EQ(crc.checksum(BytesOf("123456789")), 0x340BC6D9u);
    const size_t zero = 0;
    EXPECT_EQ(crc.checksum(nullptr, zero), 0xFFFFFFFFu);
    // The 7 header bytes of an empty getVersion request.
    const std::vector<uint8_t> header = {0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04};
    EXPECT_EQ(crc.checksum(header), 0xF5685D6Du);
}

TEST(CRC32Checksummer, MatchesReferenceAtEverySizeAndInPieces) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(3000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    pkg::CRC32Checksummer crc;
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(15), size_t(16), size_t(17),
                     size_t(255), size_t(1024), size_t(2999), size_t(3000)}) {
        const uint32_t expected = ReferenceJamCrc(data.data(), n);
        EXPECT_EQ(crc.checksum(data.data(), n), expected) << n;
        // update starts from kInitial and returns the running value, so chaining 7-byte pieces
        // must give the one-call result. The last piece is shorter when n is not a multiple of 7.
        uint32_t running = pkg::CRC32Checksummer::kInitial;
        for (size_t at = 0; at < n; at += 7) {
            const size_t piece = std::min<size_t>(7, n - at);
            running = pkg::CRC32Checksummer::update(running, data.data() + at, piece);
        }
        EXPECT_EQ(running, expected) << n;
    }
}

// Long runs take the folding path (64 bytes a step, then 16, then bytes): every way a
// run can end or start between those steps, at odd addresses and in pieces.
TEST(CRC32Checksummer, LongRunsMatchTheReferenceAtEveryFoldingBoundary) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(5000 + 8);  // room for the largest run at the largest offset
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    // Lengths such as 63, 79 and 143 end just before a 16- or 64-byte step, while 64, 80 and 128
    // end on one, so each step and the byte tail run zero, one or several times.
    for (size_t n : {size_t(63), size_t(64), size_t(65), size_t(79), size_t(80), size_t(127),
                     size_t(128), size_t(143), size_t(2041), size_t(4999)}) {
        // Offsets 1 and 5 make the runs start at unaligned addresses.
        for (size_t offset : {size_t(0), size_t(1), size_t(5)}) {
            const uint8_t* p = data.data() + offset;
            const uint32_t expected = ReferenceJamCrc(p, n);
            // A run is fed whole or split into pieces of 64, 97 or 2048 bytes, so later pieces
            // start both on and off 64-byte boundaries within the run.
            for (size_t piece : {n, size_t(64), size_t(97), size_t(2048)}) {
                uint32_t running = pkg::CRC32Checksummer::kInitial;
                for (size_t at = 0; at < n; at += piece)
                    running = pkg::CRC32Checksummer::update(running, p + at, std::min(piece, n - at));
                EXPECT_EQ(running, expected) << n << " at +" << offset << " in pieces of " << piece;
            }
        }
    }
}

TEST(CRC32Checksummer, ChecksumFileReadsWholeFileAndMissingFileIsNoBytes) {
    kxtest::TempDir dir;
    pkg::CRC32Checksummer crc;
    EXPECT_EQ(crc.checksumFile(dir.write("data.bin", "123456789").string()), 0x340BC6D9u);
    // A missing file counts as no bytes and returns the all-ones start rather than an error.
    EXPECT_EQ(crc.checksumFile((dir / "missing.bin").string()), 0xFFFFFFFFu);
}

} // namespace
