/*
 * Byte-level tests of the record archive reader and writer cover the 35-byte fixed header,
 * length-prefixed plain values and per-class headers. KindOf runs a callable and reports the kind
 * of the archive_error it throws. HeaderKind and WithHeaderBytes build readers over variants of
 * kArchiveHeader with chosen bytes overwritten. The cases fix which headers are refused and which
 * error kind each failure gets. They also fix that lengths larger than the remaining data are
 * refused, and that a class header appears only before the first object of its class.
 */
#include "usb/records/RecordArchive.h"

#include "tests/usb/records/ArchiveFixtures.h"

#include <gtest/gtest.h>

namespace ArchiveReader_test {

using namespace usb::archive;
using kxtest::Archive;
using kxtest::Bytes;
using kxtest::Chars;
using kxtest::kArchiveHeader;

// Any other exception type passes through. If f returns normally, the test fails with "accepted",
// and ARCHIVE_INVALID_FIELD is returned only so the function has a value.
template <class F>
ArchiveError_e KindOf(F&& f) {
    try {
        f();
    } catch (const archive_error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "accepted";
    return ARCHIVE_INVALID_FIELD;
}

ArchiveError_e HeaderKind(const Bytes& bytes) {
    return KindOf([&] { ArchiveReader in(bytes); });
}

// Offsets index the 35-byte header: 0 is the length, 4 starts the signature, 26 is the library
// version, 27 to 30 are the int, long, float and double sizes, and 31 starts the int 1. offset
// plus values.size() must stay within 35.
Bytes WithHeaderBytes(size_t offset, Bytes values) {
    Bytes b = kArchiveHeader;
    for (size_t i = 0; i < values.size(); ++i)
        b[offset + i] = values[i];
    return b;
}

TEST(ArchiveHeader, WriterStartsWithTheFixedHeaderAndPlainValuesFollow) {
    // The header is 35 bytes: 4 length bytes, 22 signature characters, 1 version byte, 4 size
    // bytes and 4 bytes for the int.
    EXPECT_EQ(kArchiveHeader.size(), 35u);
    // A string, a byte vector and a char vector are each written as a 4-byte little-endian count
    // followed by the raw elements, with no class header.
    EXPECT_EQ(WriteArchive(std::string("maps")),
              Archive({{0x04, 0x00, 0x00, 0x00}, Chars("maps")}));
    EXPECT_EQ(WriteArchive(Bytes{0xAA, 0x00}), Archive({{0x02, 0x00, 0x00, 0x00, 0xAA, 0x00}}));
    EXPECT_EQ(WriteArchive(std::vector<char>{'x'}), Archive({{0x01, 0x00, 0x00, 0x00, 'x'}}));

    std::string text = "old";
    // Reading replaces the earlier contents, and a count of 0 yields an empty vector.
    ReadArchive(Archive({{0x04, 0x00, 0x00, 0x00}, Chars("maps")}), text);
    EXPECT_EQ(text, "maps");
    Bytes bytes;
    ReadArchive(Archive({{0x00, 0x00, 0x00, 0x00}}), bytes);
    EXPECT_TRUE(bytes.empty());
}

TEST(ArchiveHeader, RefusesWhatTheDeviceLayoutDoesNotAllow) {
    // Only a signature of length 22 with the exact text passes. A library version above 3 is
    // refused, as are sizes larger than 4 4 4 8 and an int check other than little-endian 1. Input
    // shorter than 35 bytes is a stream error.
    struct Case {
        const char* what;
        Bytes bytes;
        ArchiveError_e kind;
    } cases[] = {
        {"signature length 21", WithHeaderBytes(0, {0x15}), ARCHIVE_INVALID_SIGNATURE},
        {"signature length huge", WithHeaderBytes(0, {0xFF, 0xFF, 0xFF, 0xFF}), ARCHIVE_INVALID_SIGNATURE},
        {"signature text", WithHeaderBytes(4, {'S'}), ARCHIVE_INVALID_SIGNATURE},
        {"library version 4", WithHeaderBytes(26, {4}), ARCHIVE_UNSUPPORTED_VERSION},
        {"int size 5", WithHeaderBytes(27, {5}), ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT},
        {"long size 8", WithHeaderBytes(28, {8}), ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT},
        {"float size 8", WithHeaderBytes(29, {8}), ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT},
        {"double size 9", WithHeaderBytes(30, {9}), ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT},
        {"int check 0", WithHeaderBytes(31, {0}), ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT},
        {"int check big-endian", WithHeaderBytes(31, {0, 0, 0, 1}), ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT},
        {"empty", Bytes{}, ARCHIVE_STREAM_ERROR},
        {"34 bytes", Bytes(kArchiveHeader.begin(), kArchiveHeader.end() - 1), ARCHIVE_STREAM_ERROR},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HeaderKind(c.bytes), c.kind);
    }
    // A null pointer with a nonzero length is reported as a stream error.
    EXPECT_EQ(KindOf([] { ArchiveReader in(nullptr, 35); }), ARCHIVE_STREAM_ERROR);
}

TEST(ArchiveHeader, AcceptsOlderLibraryVersionsAndSmallerSizes) {
    // Bytes 26 to 30 become version 2 with sizes 2 4 4 4, all at or below the reader's limits.
    EXPECT_NO_THROW(ArchiveReader in(WithHeaderBytes(26, {2, 2, 4, 4, 4})));
}

TEST(ArchiveReader, LengthsAndCountsBeyondTheDataFailBeforeAnyAllocation) {
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF};
    std::string text;
    EXPECT_EQ(KindOf([&] { ReadArchive(Archive({huge}), text); }), ARCHIVE_LENGTH_ERROR);
    Bytes bytes;
    EXPECT_EQ(KindOf([&] { ReadArchive(Archive({huge, {1, 2, 3}}), bytes); }), ARCHIVE_LENGTH_ERROR);
    // Length 5 with 4 bytes left.
    EXPECT_EQ(KindOf([&] { ReadArchive(Archive({{5, 0, 0, 0}, Chars("maps")}), text); }),
              ARCHIVE_LENGTH_ERROR);
    // A listing that claims 2^32-1 entries.
    std::vector<update::FileInfo2> list;
    // The two zero bytes are the list's class header, and the next four bytes are the entry count.
    EXPECT_EQ(KindOf([&] { ReadArchive(Archive({{0x00, 0x00}, huge}), list); }),
              ARCHIVE_LENGTH_ERROR);
    // A fixed-width field cut short.
    update::VersionInfo v;
    // A declared length or count larger than the data gives ARCHIVE_LENGTH_ERROR. A fixed-width
    // read that runs out gives ARCHIVE_STREAM_ERROR: here only 7 of the 8 bytes for four 16-bit
    // fields are present.
    EXPECT_EQ(KindOf([&] { ReadArchive(Archive({{0x00, 0x00, 1, 0, 2, 0, 3}}), v); }),
              ARCHIVE_STREAM_ERROR);
    // A single byte cannot hold the two-byte class header.
    EXPECT_EQ(KindOf([&] { ReadArchive(Archive({{0x00}}), v); }), ARCHIVE_STREAM_ERROR);
}

TEST(ArchiveReader, ClassHeaderIsReadOnceAndItsVersionHoldsForLaterObjects) {
    // Two VersionInfo in one archive: the second has no class header.
    Bytes bytes = Archive({{0x00, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0}});
    ArchiveReader in(bytes);
    update::VersionInfo a, b;
    load(in, a);
    load(in, b);
    EXPECT_EQ(a, (update::VersionInfo{1, 2, 3, 4}));
    EXPECT_EQ(b, (update::VersionInfo{5, 6, 7, 8}));
    EXPECT_EQ(in.remaining(), 0u);

    ArchiveWriter out;
    save(out, a);
    save(out, b);
    EXPECT_EQ(out.bytes(), bytes);
}

}  // namespace ArchiveReader_test
