/*
 * Checks the framer that wraps request payloads into packets and unwraps device replies. A packet
 * is a seven-byte header (mode byte, four-byte big-endian length, flags byte, command byte), then
 * the payload, then four trailer bytes; the length counts the payload plus the trailer. The three
 * build forms, the header helpers and the two reply parsers are checked against fixed byte
 * sequences, and one case builds a packet and parses it back with a second framer. Each test makes
 * its own framer and shares no state.
 */
#include "usb/PacketFramer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using usb::PacketFramer;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(PacketFramer, ResetValues) {
    PacketFramer f;
    f.mode = 1;
    f.length = 99;
    f.flags = 0x04;
    f.command = 0x30;
    f.reset();
    // A failed reply parse returns the fields to these same values.
    EXPECT_EQ(f.mode, 2);
    EXPECT_EQ(f.length, 0u);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.command, 1);
}

TEST(PacketFramer, EmptyRequestIsElevenBytes) {
    PacketFramer f;
    f.command = 0x04;
    Bytes out;
    // A framer that was never reset already writes mode byte 02, then length 4 (trailer only),
    // flags 0, command 04 and the four trailer bytes.
    ASSERT_TRUE(f.buildFromBytes({}, out));
    EXPECT_EQ(out, (Bytes{0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0xF5, 0x68, 0x5D, 0x6D}));
    EXPECT_EQ(f.length, 4u);

    f.mode = PacketFramer::kModeFramed;
    ASSERT_TRUE(f.buildFromMemory(nullptr, 0, out));
    // Only the mode byte changed, yet all four trailer bytes differ, so the trailer depends on the
    // header and not only on the payload. A null pointer with size zero is accepted.
    EXPECT_EQ(out, (Bytes{0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0xC4, 0x80, 0x47, 0xF0}));
}

TEST(PacketFramer, AllBuildFormsGiveTheSameBytes) {
    // Header fields, payload and trailer as the device reads them.
    const Bytes expected = {0x02, 0x00, 0x00, 0x00, 0x06, 0x04, 0x17, 0x34, 0x32,
                            0x5D, 0xB6, 0xB6, 0xA2};
    const Bytes payload = Text("42");
    PacketFramer f;
    f.command = 0x17;
    f.flags = PacketFramer::kFlagEnciphered;  // marks only; the payload goes as given

    Bytes a, b, c;
    ASSERT_TRUE(f.buildFromBytes(payload, a));
    ASSERT_TRUE(f.buildFromMemory(payload.data(), payload.size(), b));
    std::stringstream s;
    s << "42";
    s.get();  // a moved read position must not shorten the payload
    // The stream form takes the stream's whole content from its start, not from the read position.
    ASSERT_TRUE(f.buildFromStream(s, c));
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    // The flags byte 04 carries the enciphered mark into the header, and the length 6 is the two
    // payload bytes plus the four trailer bytes.
    EXPECT_EQ(a, expected);
    EXPECT_EQ(f.length, 6u);
}

TEST(PacketFramer, ErrorBitRefusesToBuild) {
    PacketFramer f;
    f.flags = PacketFramer::kFlagError | PacketFramer::kFlagLarge;
    Bytes out = {0xAA};
    std::stringstream s("x");
    // With the error bit set, every build form returns false before writing, so the output keeps
    // its old byte and the length stays 0.
    EXPECT_FALSE(f.buildFromBytes(Text("x"), out));
    EXPECT_FALSE(f.buildFromMemory(out.data(), 1, out));
    EXPECT_FALSE(f.buildFromStream(s, out));
    EXPECT_EQ(out, Bytes{0xAA});
    EXPECT_EQ(f.length, 0u);
}

TEST(PacketFramer, LargeFlagOnlyForDataCommandsAboveTheThreshold) {
    struct Case {
        uint8_t command;
        uint64_t size;
        bool large;
    } cases[] = {
        {0x0A, 0x80000, false}, {0x0A, 0x80001, true}, {0x08, 0x80000, false},
        {0x08, 0x80001, true},  {0x2D, 0x80001, true}, {0x2D, 0x80000, false},
        {0x2D, 0, false},       {0x23, 0x80001, false}, {0x06, 0x80001, false},
        {0x06, 0x7FFFFFFF, false}, {0x0A, 0xFFFFFFFFull, true},
    };
    // Only commands 0x0A, 0x08 and 0x2D count as large, and only when the size is strictly above
    // 0x80000. Commands 0x23 and 0x06 stay small at any size.
    for (const auto& c : cases)
        EXPECT_EQ(PacketFramer::isLargeRequest(c.command, c.size), c.large)
            << std::hex << int(c.command) << " " << c.size;
}

TEST(PacketFramer, HeaderWriteParseAndPrepend) {
    PacketFramer f;
    f.mode = 1;
    f.flags = 0x08;
    f.command = 0x2D;
    f.length = 0x01020304;
    std::ostringstream os;
    f.writeHeader(os);
    // The length is written most significant byte first, so 0x01020304 becomes 01 02 03 04.
    const Bytes header = {0x01, 0x01, 0x02, 0x03, 0x04, 0x08, 0x2D};
    EXPECT_EQ(os.str(), std::string(header.begin(), header.end()));

    Bytes body = {0xEE};
    f.prependHeader(body);
    EXPECT_EQ(body, (Bytes{0x01, 0x01, 0x02, 0x03, 0x04, 0x08, 0x2D, 0xEE}));

    PacketFramer g;
    // The header parser wants exactly seven bytes: both the six-byte prefix and the eight-byte
    // packet with a body byte fail.
    EXPECT_FALSE(g.parseHeader(Bytes(header.begin(), header.end() - 1)));
    EXPECT_FALSE(g.parseHeader(body));
    // The failed parses leave the command at its reset value 1.
    EXPECT_EQ(g.command, 1);
    ASSERT_TRUE(g.parseHeader(header));
    EXPECT_EQ(g.mode, 1);
    EXPECT_EQ(g.length, 0x01020304u);
    EXPECT_EQ(g.flags, 0x08);
    EXPECT_EQ(g.command, 0x2D);
}

// Reply packets as they may arrive; the trailer bytes are whatever the device sent.
struct ReplyCase {
    const char* name;
    Bytes packet;
    bool ok;
    std::string payload;
};

TEST(PacketFramer, ParseReplyAndLocatePayloadTable) {
    // The payload size is the length less four, capped at the bytes after the header less four,
    // and zero when either is below four. For example, in "fewer bytes than length" the length is
    // 0x40 with six bytes after the header, so min(60, 2) = 2 gives "ab". A reply with the error
    // bit set fails, as does one shorter than the header.
    const ReplyCase cases[] = {
        {"status 42", {0x02, 0, 0, 0, 0x06, 0x00, 0x01, '4', '2', 0xCA, 0x7F, 0xFE, 0x37}, true, "42"},
        {"extra bytes after length", {0x02, 0, 0, 0, 0x06, 0, 1, 'a', 'b', 1, 2, 3, 4, 'z', 'z'}, true, "ab"},
        {"length 4 is empty", {0x02, 0, 0, 0, 0x04, 0, 1, 9, 9, 9, 9}, true, ""},
        {"length below 4 is empty", {0x02, 0, 0, 0, 0x02, 0, 1, 'a', 'b', 'c'}, true, ""},
        {"length 0 header only", {0x02, 0, 0, 0, 0x00, 0, 1}, true, ""},
        {"fewer bytes than length", {0x02, 0, 0, 0, 0x40, 0, 1, 'a', 'b', 'c', 'd', 'e', 'f'}, true, "ab"},
        {"fewer than 4 after header", {0x02, 0, 0, 0, 0x40, 0, 1, 'a', 'b'}, true, ""},
        {"huge length", {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 'a', 'b', 'c', 'd', 'e'}, true, "a"},
        {"enciphered flag kept", {0x02, 0, 0, 0, 0x05, 0x04, 1, 'q', 0, 0, 0, 0}, true, "q"},
        {"error bit", {0x02, 0, 0, 0, 0x06, 0x01, 1, 'a', 'b', 0, 0, 0, 0}, false, ""},
        {"error with other bits", {0x02, 0, 0, 0, 0x04, 0x0D, 1, 0, 0, 0, 0}, false, ""},
        {"six bytes", {0x02, 0, 0, 0, 0x04, 0}, false, ""},
        {"empty", {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketFramer f;
        std::stringstream out;
        // The "stale" text must vanish: the parser replaces the stream content, even when it
        // fails.
        out << "stale";
        EXPECT_EQ(f.parseReply(c.packet, out), c.ok);
        EXPECT_EQ(out.str(), c.payload);

        size_t offset = 99, size = 99;
        EXPECT_EQ(f.locatePayload(c.packet, offset, size), c.ok);
        EXPECT_EQ(size, c.payload.size());
        // The payload always starts right after the seven-byte header, and on failure both outputs
        // are zeroed.
        EXPECT_EQ(offset, c.ok ? 7u : 0u);
    }
}

TEST(PacketFramer, ParseReplySetsFieldsAndAFailedParseLeavesResetValues) {
    PacketFramer f;
    std::stringstream out;
    ASSERT_TRUE(f.parseReply({0x01, 0, 0, 0, 0x06, 0x08, 0x02, 'o', 'k', 0, 0, 0, 0}, out));
    EXPECT_EQ(f.mode, 1);
    EXPECT_EQ(f.length, 6u);
    EXPECT_EQ(f.flags, 0x08);
    EXPECT_EQ(f.command, 2);
    // Three bytes are shorter than the header, so the parse fails and every field goes back to its
    // reset value.
    EXPECT_FALSE(f.parseReply({0x01, 0, 0}, out));
    EXPECT_EQ(f.mode, 2);
    EXPECT_EQ(f.length, 0u);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.command, 1);
}

TEST(PacketFramer, WrongTrailerIsAcceptedAndReported) {
    Bytes packet = {0x02, 0, 0, 0, 0x06, 0x00, 0x01, '4', '2', 0xCA, 0x7F, 0xFE, 0x37};
    PacketFramer f;
    std::stringstream out;
    ASSERT_TRUE(f.parseReply(packet, out));
    EXPECT_EQ(f.trailer(), PacketFramer::Trailer::Match);

    packet[12] ^= 0x01;
    // A flipped trailer bit does not fail the parse: the payload still comes out, and only the
    // trailer report shows the mismatch.
    ASSERT_TRUE(f.parseReply(packet, out));
    EXPECT_EQ(out.str(), "42");
    EXPECT_EQ(f.trailer(), PacketFramer::Trailer::Mismatch);
    EXPECT_EQ(f.command, 1);

    packet.pop_back();  // trailer cut short: nothing to compare
    size_t offset = 0, size = 0;
    // Twelve bytes leave five after the header, so the payload shrinks to one byte and no full
    // trailer is left to compare.
    ASSERT_TRUE(f.locatePayload(packet, offset, size));
    EXPECT_EQ(f.trailer(), PacketFramer::Trailer::Absent);
    EXPECT_FALSE(f.locatePayload(Bytes{1, 2}, offset, size));
    EXPECT_EQ(f.trailer(), PacketFramer::Trailer::Absent);
}

TEST(PacketFramer, BuiltPacketParsesBack) {
    Bytes payload(1000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    PacketFramer f;
    f.command = 0x0A;
    Bytes packet;
    ASSERT_TRUE(f.buildFromBytes(payload, packet));
    // That is 7 header bytes, 1000 payload bytes and 4 trailer bytes.
    ASSERT_EQ(packet.size(), 1011u);
    PacketFramer g;
    size_t offset = 0, size = 0;
    ASSERT_TRUE(g.locatePayload(packet, offset, size));
    EXPECT_EQ(g.trailer(), PacketFramer::Trailer::Match);
    EXPECT_EQ(Bytes(packet.begin() + offset, packet.begin() + offset + size), payload);
}

} // namespace
