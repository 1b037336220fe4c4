// VersionInfo, FileInfo, FileInfo2 and directory listings against hand-written bytes.
#include "usb/records/RecordArchive.h"

#include "tests/usb/records/ArchiveFixtures.h"

#include <gtest/gtest.h>

namespace FileRecords_test {

using namespace usb::archive;
using kxtest::Archive;
using kxtest::Bytes;
using kxtest::Chars;
using kxtest::Join;

// Date 0x5F5E1000, Size 0x0000000100000002, CRC 0xDEADBEEF.
const Bytes kDateSizeCrc = {0x00, 0x10, 0x5E, 0x5F,
                            0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0xEF, 0xBE, 0xAD, 0xDE};
// Version 1.2.3.4.
const Bytes kVersion1234 = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00};

// These are the values encoded by kDateSizeCrc and kVersion1234, which every FileInfo fixture here
// shares.
void ExpectFileFields(const update::FileInfo& f) {
    EXPECT_EQ(f.Date, 0x5F5E1000u);
    EXPECT_EQ(f.Size, 0x0000000100000002u);
    EXPECT_EQ(f.CRC, 0xDEADBEEFu);
    EXPECT_EQ(f.Version, (update::VersionInfo{1, 2, 3, 4}));
}

update::FileInfo2 Entry(const std::string& path, bool dir, uint64_t size) {
    update::FileInfo2 f;
    f.Path = path;
    // When the path has no '/', rfind returns npos, and adding 1 wraps to 0, so the whole path
    // becomes the name: "old" gives "old" and "maps/a" gives "a".
    f.Name = path.substr(path.rfind('/') + 1);
    f.Directory = dir;
    f.Size = size;
    return f;
}

TEST(VersionInfoArchive, DefaultIsHeaderThenClassHeaderThenEightZeros) {
    // 35 header bytes, 2 class-header bytes and 8 bytes for four 16-bit zeros make 45.
    const Bytes expected = Archive({{0x00, 0x00}, Bytes(8, 0x00)});
    EXPECT_EQ(expected.size(), 45u);
    EXPECT_EQ(WriteArchive(update::VersionInfo{}), expected);

    update::VersionInfo v{9, 9, 9, 9};
    ReadArchive(Archive({{0x00, 0x00}, kVersion1234}), v);
    EXPECT_EQ(v, (update::VersionInfo{1, 2, 3, 4}));
    EXPECT_EQ(WriteArchive(v), Archive({{0x00, 0x00}, kVersion1234}));
}

TEST(VersionInfoArchive, AnotherClassVersionReadsNothing) {
    // Class version 1 is not read. Only the two header bytes are consumed, v keeps its values and
    // the 8 data bytes remain.
    const Bytes bytes = Archive({{0x00, 0x01}, kVersion1234});
    ArchiveReader in(bytes);
    update::VersionInfo v{9, 8, 7, 6};
    load(in, v);
    EXPECT_EQ(v, (update::VersionInfo{9, 8, 7, 6}));
    EXPECT_EQ(in.remaining(), 8u);
}

TEST(FileInfoArchive, ReadsAndWritesTheFiveFields) {
    // The field order is: class header, length-prefixed name, date, size, CRC, then a nested
    // VersionInfo with its own class header. The name, including its backslash, is 10 characters
    // and is stored unchanged.
    const Bytes bytes = Archive({{0x00, 0x00},                         // FileInfo class header
                                 {0x0A, 0x00, 0x00, 0x00}, Chars("maps\\a.ptm"),
                                 kDateSizeCrc,
                                 {0x00, 0x00}, kVersion1234});         // VersionInfo
    update::FileInfo f;
    ReadArchive(bytes, f);
    EXPECT_EQ(f.getName(), "maps\\a.ptm");
    ExpectFileFields(f);
    EXPECT_EQ(WriteArchive(f), bytes);
}

TEST(FileInfoArchive, AnotherClassVersionKeepsTheRecord) {
    update::FileInfo f;
    f.Name = "kept";
    f.Size = 7;
    // An unknown FileInfo class version reads nothing, and the load still returns without
    // throwing.
    ReadArchive(Archive({{0x00, 0x01}, {0x01, 0x00, 0x00, 0x00, 'x'}}), f);
    EXPECT_EQ(f.Name, "kept");
    EXPECT_EQ(f.Size, 7u);
}

TEST(FileInfo2Archive, VersionOneAddsFlagAndPathAndNamesTheEntryAfterThePath) {
    // Version 1 adds a one-byte directory flag and a length-prefixed path after the FileInfo
    // fields. The path "maps/sub/x.ptm" is 14 characters long.
    const Bytes bytes = Archive({{0x00, 0x01},                         // FileInfo2, version 1
                                 {0x05, 0x00, 0x00, 0x00}, Chars("x.ptm"),
                                 kDateSizeCrc,
                                 {0x00, 0x00}, kVersion1234,
                                 {0x01},                               // directory flag
                                 {0x0E, 0x00, 0x00, 0x00}, Chars("maps/sub/x.ptm")});
    update::FileInfo2 f;
    ReadArchive(bytes, f);
    EXPECT_EQ(f.Name, "x.ptm");
    ExpectFileFields(f);
    EXPECT_TRUE(f.Directory);
    EXPECT_EQ(f.Path, std::filesystem::path("maps/sub/x.ptm"));
    EXPECT_EQ(WriteArchive(f), bytes);
}

TEST(FileInfo2Archive, NameComesFromThePathWhateverTheNameFieldSaid) {
    // The name field "zzz" is replaced by the last component of the path. The backslash in
    // "logs\\b.log" counts as a separator, so the name becomes "b.log".
    const Bytes bytes = Archive({{0x00, 0x01},
                                 {0x03, 0x00, 0x00, 0x00}, Chars("zzz"),
                                 kDateSizeCrc, {0x00, 0x00}, kVersion1234,
                                 {0x00},
                                 {0x0A, 0x00, 0x00, 0x00}, Chars("logs\\b.log")});
    update::FileInfo2 f;
    ReadArchive(bytes, f);
    EXPECT_EQ(f.Name, "b.log");
    EXPECT_FALSE(f.Directory);
    // Written back in the device's "/" form.
    ArchiveWriter out;
    save(out, f);
    const Bytes tail = Join({{0x0A, 0x00, 0x00, 0x00}, Chars("logs/b.log")});
    // Only the trailing path bytes are compared, which needs out.bytes() to be at least
    // tail.size() long.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.bytes().end() - tail.size()));
}

TEST(FileInfo2Archive, VersionZeroLeavesFlagAndPathUnchanged) {
    update::FileInfo2 f;
    f.Directory = true;
    f.Path = "keep/me";
    // Version 0 carries only the FileInfo fields, so Directory and Path keep the values set above.
    ReadArchive(Archive({{0x00, 0x00},
                         {0x01, 0x00, 0x00, 0x00}, Chars("n"),
                         kDateSizeCrc, {0x00, 0x00}, kVersion1234}),
                f);
    EXPECT_EQ(f.Name, "n");
    ExpectFileFields(f);
    EXPECT_TRUE(f.Directory);
    EXPECT_EQ(f.Path, std::filesystem::path("keep/me"));
}

TEST(FileInfo2ListArchive, ClassHeadersGoBeforeTheFirstElementOnly) {
    // The list has its own class header and a 4-byte count. The first element carries the
    // FileInfo2 header and a nested VersionInfo header. The second element carries neither,
    // because each header is written once per class in an archive.
    const Bytes bytes = Archive({{0x00, 0x00},                         // list, version 0
                                 {0x02, 0x00, 0x00, 0x00},             // count
                                 {0x00, 0x01},                         // FileInfo2, version 1
                                 {0x01, 0x00, 0x00, 0x00}, Chars("a"),
                                 {0x00, 0x00, 0x00, 0x00}, {0x10, 0, 0, 0, 0, 0, 0, 0},
                                 {0x00, 0x00, 0x00, 0x00},
                                 {0x00, 0x00}, Bytes(8, 0x00),         // VersionInfo
                                 {0x00}, {0x06, 0x00, 0x00, 0x00}, Chars("maps/a"),
                                 // second element: no class header anywhere
                                 {0x03, 0x00, 0x00, 0x00}, Chars("sub"),
                                 {0x00, 0x00, 0x00, 0x00}, {0x00, 0, 0, 0, 0, 0, 0, 0},
                                 {0x00, 0x00, 0x00, 0x00},
                                 Bytes(8, 0x00),
                                 {0x01}, {0x08, 0x00, 0x00, 0x00}, Chars("maps/sub")});
    std::vector<update::FileInfo2> list;
    ReadArchive(bytes, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].getName(), "a");
    EXPECT_EQ(list[0].Size, 16u);
    EXPECT_FALSE(list[0].Directory);
    EXPECT_EQ(list[1].getName(), "sub");
    EXPECT_TRUE(list[1].Directory);
    // Entry leaves date, CRC and version at their new-record values, and writing them must
    // reproduce the zero bytes in the fixture.
    EXPECT_EQ(WriteArchive(std::vector<update::FileInfo2>{Entry("maps/a", false, 16),
                                                          Entry("maps/sub", true, 0)}),
              bytes);

    std::vector<update::FileInfo2> empty{Entry("old", false, 1)};
    // A count of 0 empties the list and drops the earlier "old" entry.
    ReadArchive(Archive({{0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}}), empty);
    EXPECT_TRUE(empty.empty());
}

TEST(FileInfo2ListArchive, AMalformedListingLeavesTheCallersListUntouched) {
    const std::vector<update::FileInfo2> original{Entry("maps/old", false, 1)};
    const Bytes good = WriteArchive(std::vector<update::FileInfo2>{Entry("maps/a", false, 16),
                                                                   Entry("maps/b", false, 2)});
    // Each strict prefix of a valid two-entry listing throws, and the caller's vector still holds
    // its single original entry.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<update::FileInfo2> list = original;
        EXPECT_THROW(ReadArchive(good.data(), n, list), archive_error) << "prefix " << n;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Name, "old");
    }
    std::vector<update::FileInfo2> list = original;
    // An unknown list class version throws. This differs from VersionInfo and FileInfo, where an
    // unknown class version reads nothing without error.
    EXPECT_THROW(ReadArchive(Archive({{0x00, 0x01}, {0x00, 0x00, 0x00, 0x00}}), list),
                 archive_error);
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace FileRecords_test
