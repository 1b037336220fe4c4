// Map metadata and its texts against hand-written bytes.
#include "usb/records/RecordArchive.h"

#include "tests/usb/records/ArchiveFixtures.h"

#include <gtest/gtest.h>

namespace KXMapMetaData_test {

using namespace usb::archive;
using kxtest::Archive;
using kxtest::Bytes;
using kxtest::Chars;
using kxtest::Join;

// Builds one archived record in which each text is a 32-bit little-endian length followed by its
// characters (0x05,0,0,0 then "m.ptm"), and splices `vendorText` in where the vendor code goes so
// that cases can vary that field alone.
Bytes MetaData(const Bytes& vendorText) {
    // The record opens with a two-byte class version; of the eight texts, only the short
    // description carries its own ustring version prefix.
    return Archive({{0x00, 0x00},                                   // KXMapMetaData
                    {0x05, 0x00, 0x00, 0x00}, Chars("m.ptm"),
                    {0x00, 0x01},                                   // ustring, version 1
                    {0x05, 0x00, 0x00, 0x00}, Chars("short"),
                    {0x04, 0x00, 0x00, 0x00}, Chars("long"),
                    {0x03, 0x00, 0x00, 0x00}, Chars("car"),
                    {0x06, 0x00, 0x00, 0x00}, Chars("vendor"),
                    {0x00, 0x00, 0xC0, 0x3F},                       // revision 1.5f
                    {0x03, 0x00, 0x00, 0x00}, Chars("V42"),
                    vendorText,
                    {0x0F, 0x00, 0x00, 0x00},                       // lock mask
                    {0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD},           // lock data
                    {1, 2, 3, 4, 5, 6, 7, 8},
                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
}

// Reading and then writing must give back the input byte for byte, so any field the reader skips,
// reorders or re-encodes shows up in the last comparison.
TEST(KXMapMetaDataArchive, ReadsEveryFieldAndWritesTheSameBytes) {
    const Bytes bytes = MetaData(Join({{0x04, 0x00, 0x00, 0x00}, Chars("ABCD")}));
    KXMapMetaData m;
    ReadArchive(bytes, m);
    EXPECT_EQ(m.name, "m.ptm");
    EXPECT_EQ(m.header.shortDesc, "short");
    EXPECT_EQ(m.header.longDesc, "long");
    EXPECT_EQ(m.header.vehicleName, "car");
    EXPECT_EQ(m.header.vendorName, "vendor");
    EXPECT_EQ(m.header.revision, 1.5f);
    EXPECT_EQ(m.ecu.vehicleID, "V42");
    EXPECT_EQ(m.ecu.vendorID.ToString(), "ABCD");
    EXPECT_EQ(m.ecu.lockMask, 0x0F);
    EXPECT_EQ(m.ecu.lockData, (Bytes{0xAB, 0xCD}));
    // The bytes 1 to 8 read as one little-endian 64-bit value, so byte 1 lands lowest and the
    // result is 0x0807060504030201.
    EXPECT_EQ(m.value0, 0x0807060504030201u);
    EXPECT_EQ(m.value1, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(WriteArchive(m), bytes);
}

// A vendor code whose length is not four is still consumed, so later fields stay aligned, but it
// is not assigned: a fresh record keeps four zero characters and a preset one keeps "WXYZ".
TEST(KXMapMetaDataArchive, AVendorCodeOfAnotherLengthKeepsTheCode) {
    KXMapMetaData fresh;
    ReadArchive(MetaData(Join({{0x03, 0x00, 0x00, 0x00}, Chars("ABC")})), fresh);
    EXPECT_EQ(fresh.ecu.vendorID.ToString(), std::string(4, '\0'));
    EXPECT_EQ(fresh.ecu.vehicleID, "V42");  // the fields after it are still in step

    KXMapMetaData known;
    known.ecu.vendorID.Assign("WXYZ");
    ReadArchive(MetaData(Join({{0x05, 0x00, 0x00, 0x00}, Chars("ABCDE")})), known);
    EXPECT_EQ(known.ecu.vendorID.ToString(), "WXYZ");
}

// A default record writes zero-length texts, a revision of -1.0f, a four-character vendor code of
// zero bytes, an all-ones lock mask, empty lock data and two zero 64-bit values (the 16 trailing
// bytes).
TEST(KXMapMetaDataArchive, NewRecordWritesItsDefaults) {
    const Bytes expected = Archive({{0x00, 0x00},
                                    {0x00, 0x00, 0x00, 0x00},
                                    {0x00, 0x01}, {0x00, 0x00, 0x00, 0x00},
                                    {0x00, 0x00, 0x00, 0x00},
                                    {0x00, 0x00, 0x00, 0x00},
                                    {0x00, 0x00, 0x00, 0x00},
                                    {0x00, 0x00, 0x80, 0xBF},       // -1.0f
                                    {0x00, 0x00, 0x00, 0x00},
                                    {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                    {0xFF, 0xFF, 0xFF, 0xFF},
                                    {0x00, 0x00, 0x00, 0x00},
                                    Bytes(16, 0x00)});
    EXPECT_EQ(WriteArchive(KXMapMetaData{}), expected);
}

// A nonzero class version throws `archive_error`, and the name set beforehand survives, so the
// read fails before it assigns any field.
TEST(KXMapMetaDataArchive, OnlyClassVersionZeroIsKnown) {
    KXMapMetaData m;
    m.name = "kept";
    EXPECT_THROW(ReadArchive(Archive({{0x00, 0x01}, Bytes(80, 0x00)}), m), archive_error);
    EXPECT_EQ(m.name, "kept");
}

// Versions 0, 1 and 2 all read the same length-prefixed bytes and replace "old"; a written ustring
// carries version 1.
TEST(UStringArchive, VersionZeroByteVectorAndVersionOneTextCarryTheSameBytes) {
    for (uint8_t version : {0, 1, 2}) {
        SCOPED_TRACE(int(version));
        i18n::ustring s = "old";
        // The length prefix of 3 counts bytes, not characters: the text is three bytes long and is
        // stored unchanged.
        ReadArchive(Archive({{0x00, version}, {0x03, 0x00, 0x00, 0x00}, Chars("h\xC3\xA9")}), s);
        EXPECT_EQ(s.str(), "h\xC3\xA9");
    }
    EXPECT_EQ(WriteArchive(i18n::ustring("ab")),
              Archive({{0x00, 0x01}, {0x02, 0x00, 0x00, 0x00}, Chars("ab")}));
}

// `Assign` ignores any text whose length is not four: "ABC", "TOOLONG" and "" leave the earlier
// value, and a new `VendorId` starts as four zero characters.
TEST(VendorId, AssignTakesExactlyFourCharacters) {
    Maps::VendorId v;
    EXPECT_EQ(v.ToString(), std::string(4, '\0'));
    v.Assign("ABC");
    EXPECT_EQ(v.ToString(), std::string(4, '\0'));
    v.Assign("VREX");
    EXPECT_EQ(v.ToString(), "VREX");
    v.Assign("TOOLONG");
    v.Assign("");
    EXPECT_EQ(v.ToString(), "VREX");
}

}  // namespace KXMapMetaData_test
