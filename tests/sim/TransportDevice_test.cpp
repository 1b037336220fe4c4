// The simulated Kestrix's transport level on its own: its encoder against golden
// bytes, its keystream against the published vector, and the host rules it checks.
#include "sim/ReplyEncoder.h"
#include "sim/SimCipher.h"
#include "sim/SimCrc.h"
#include "sim/TransportDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// JamCrc is CRC-32 without the final inversion: the nine-digit check string gives 0x340BC6D9, and
// empty input leaves the all-ones start value. The three-argument form continues from an earlier
// result, so pieces of 3, 500 and 497 bytes give the same value as the whole 1000.
TEST(SimCrc, CheckValues) {
    const std::string nine = "123456789";
    EXPECT_EQ(sim::JamCrc(reinterpret_cast<const uint8_t*>(nine.data()), nine.size()), 0x340BC6D9u);
    EXPECT_EQ(sim::JamCrc(nullptr, 0), 0xFFFFFFFFu);
    // Piecewise equals whole.
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 31 + 7);
    uint32_t c = sim::JamCrc(data.data(), 3);
    c = sim::JamCrc(c, data.data() + 3, 500);
    c = sim::JamCrc(c, data.data() + 503, 497);
    EXPECT_EQ(c, sim::JamCrc(data.data(), data.size()));
}

TEST(SimCipher, PublishedCounterModeVector) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i);
    sim::SimCipher cipher(key, sizeof key);
    // A zero buffer enciphered in place comes out as the keystream itself, starting from counter
    // 0x10, so it can be compared with the fixed expected bytes.
    Bytes data(32, 0);
    cipher.pieces(data.data(), data.size(), 0x10);
    const Bytes expected = {0x58, 0x07, 0x32, 0x3D, 0x4F, 0x20, 0x2B, 0x75, 0x58, 0x07, 0x32, 0x3D, 0x4F, 0x20, 0x2B, 0x75,
                            0x8E, 0xDE, 0x39, 0x65, 0xB4, 0xD2, 0xAD, 0x1E, 0x8E, 0xDE, 0x39, 0x65, 0xB4, 0xD2, 0xAD, 0x1E};
    EXPECT_EQ(data, expected);
}

TEST(ReplyEncoder, GoldenStatusReply) {
    // Plain({'4','2'}) must encode to exactly these 13 bytes: a 7-byte header, 2 payload bytes and
    // a 4-byte trailer.
    const Bytes golden = {0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x34, 0x32, 0xCA, 0x7F, 0xFE, 0x37};
    EXPECT_EQ(sim::ReplyEncoder::Encode(sim::ReplySpec::Plain({'4', '2'})), golden);
}

TEST(ReplyEncoder, EncipheredLayoutAndFaults) {
    auto spec = sim::ReplySpec::Enciphered(Bytes(600, 0xAA), 0x01020304);
    const Bytes packet = sim::ReplyEncoder::Encode(spec);
    // 600 bytes pad to 1024: length = 6 + 1024 + 4.
    ASSERT_EQ(packet.size(), 7u + 6 + 1024 + 4);
    EXPECT_EQ(sim::GetBE32(packet.data() + 1), 1034u);
    // Flag byte 0x04 marks the reply as enciphered. The body starts with the 4-byte counter and a
    // 2-byte pad count, here 1024 - 600 = 424, before the padded ciphertext.
    EXPECT_EQ(packet[5], 0x04);
    EXPECT_EQ(sim::GetBE32(packet.data() + 7), 0x01020304u);
    EXPECT_EQ((packet[11] << 8) | packet[12], 1024 - 600);
    // The trailer is JamCrc over every byte before it, header included.
    EXPECT_EQ(sim::GetBE32(packet.data() + packet.size() - 4), sim::JamCrc(packet.data(), packet.size() - 4));
    // Deciphered with the device's own keystream: the plaintext and zero padding.
    Bytes body(packet.begin() + 13, packet.end() - 4);
    sim::SimCipher cipher;
    // Deciphering one 512-byte unit at a time, the second with the counter advanced by 512, gives
    // back the 600 plaintext bytes followed by 424 zero pad bytes.
    cipher.unit(body.data(), 0x01020304);
    cipher.unit(body.data() + 512, 0x01020304 + 512);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 600), Bytes(600, 0xAA));
    EXPECT_EQ(Bytes(body.begin() + 600, body.end()), Bytes(424, 0));

    // Each fault applies on its own: the length field is forced to all ones, two extra bytes
    // follow the trailer, and the trailer no longer matches. That makes 7 + 3 + 4 + 2 = 16 bytes,
    // with the trailer at offset 10.
    auto bad = sim::ReplySpec::Plain({1, 2, 3});
    bad.corruptTrailer = true;
    bad.extraBytes = 2;
    bad.lengthField = 0xFFFFFFFFu;
    const Bytes b = sim::ReplyEncoder::Encode(bad);
    ASSERT_EQ(b.size(), 7u + 3 + 4 + 2);
    EXPECT_EQ(sim::GetBE32(b.data() + 1), 0xFFFFFFFFu);
    EXPECT_NE(sim::GetBE32(b.data() + 10), sim::JamCrc(b.data(), 10));
    auto cut = sim::ReplySpec::Plain(Bytes(100, 1));
    // truncateAfter cuts the 111-byte encoded packet (7 + 100 + 4) down to its first 20 bytes.
    cut.truncateAfter = 20;
    EXPECT_EQ(sim::ReplyEncoder::Encode(cut).size(), 20u);
}

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        // Every host-rule violation the device reports is collected in seen. open must succeed
        // with the product's vendor id and first product id.
        dev.setViolationHandler([this](const std::string& v) { seen.push_back(v); });
        ASSERT_TRUE(dev.open(vid(), pid()));
    }
    static int vid();
    static int pid();
    // Sends the bytes as one bulk transfer with a 100 ms timeout and returns the device's result.
    int write(const Bytes& b) { return dev.bulkWrite(b.data(), static_cast<int>(b.size()), 100); }
    sim::TransportDevice dev;
    std::vector<std::string> seen;
};

} // namespace

#include "Util/ProductData.h"

namespace {

int Device::vid() { return product::VendorId(); }
// Takes the first of the product ids listed in the product data.
int Device::pid() { return product::ProductIds().front(); }

TEST_F(Device, AcceptsGoldenHostRequestsAndAnswers) {
    // getVersion, plain and framed, as the host must send them.
    EXPECT_EQ(write({0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0xF5, 0x68, 0x5D, 0x6D}), 11);
    uint8_t buf[64];
    int n = dev.bulkRead(buf, 64, 10);
    ASSERT_EQ(n, 11);  // the default reply: empty payload, command byte 1
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[6], 1);
    // This is the same request framed: 0xC0 0xBB, then the packet with mode byte 1. The reply
    // comes back framed the same way, in 13 bytes.
    EXPECT_EQ(write({0xC0, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0xC4, 0x80, 0x47, 0xF0}), 13);
    n = dev.bulkRead(buf, 64, 10);
    ASSERT_EQ(n, 13);
    EXPECT_EQ(buf[0], 0xC0);
    EXPECT_EQ(buf[1], 0xBB);
    EXPECT_EQ(buf[2], 1);
    EXPECT_EQ(dev.bulkRead(buf, 64, 10), -116);  // nothing more to say
    // requests() logs each accepted request with its command and whether it came framed.
    const auto reqs = dev.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].command, 0x04);
    EXPECT_FALSE(reqs[0].framed);
    EXPECT_TRUE(reqs[1].framed);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Device, FlagsEveryBrokenHostRule) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* violation;
    };
    // Each case differs from a valid request in one place: the first in its last CRC byte, the
    // second in a framed mode byte sent without the frame prefix.
    const std::vector<Case> cases = {
        {"bad CRC", {0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0xF5, 0x68, 0x5D, 0x6E}, "CRC"},
        {"framed mode byte in plain", {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0xC4, 0x80, 0x47, 0xF0}, "mode byte"},
    };
    for (const auto& c : cases) {
        seen.clear();
        write(c.bytes);
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_NE(seen[0].find(c.violation), std::string::npos) << c.name << ": " << seen[0];
    }
    // The error flag, a large flag on a small request, and 0x06 without the enciphered flag.
    auto packet = [](uint8_t flags, uint8_t command) {
        Bytes p = {0x02, 0x00, 0x00, 0x00, 0x04, flags, command, 0, 0, 0, 0};
        sim::PutBE32(p.data() + 7, sim::JamCrc(p.data(), 7));
        return p;
    };
    for (auto [flags, command, what] : {std::tuple<uint8_t, uint8_t, const char*>{0x01, 0x04, "error flag"},
                                        {0x08, 0x0A, "large flag set"},
                                        {0x00, 0x06, "enciphered flag"},
                                        {0x40, 0x04, "unknown flag"}}) {
        seen.clear();
        write(packet(flags, command));
        ASSERT_FALSE(seen.empty()) << what;
        EXPECT_NE(seen[0].find(what), std::string::npos) << seen[0];
    }
    // A piece larger than the packet size, and a missing zero-length end.
    seen.clear();
    // These 100 zero bytes come as a single piece and never end with a zero-length transfer. The
    // test only checks that some violation is reported.
    Bytes big(100, 0);
    write(big);
    EXPECT_FALSE(seen.empty());
}

TEST_F(Device, ZeroLengthEndIsRequiredExactlyAfterPacketMultiples) {
    // A 64-byte packet (53 payload bytes) must be followed by a zero-length transfer.
    Bytes p(64, 0);
    p[0] = 2;
    // Length 57 counts the bytes after the 7-byte header: 53 payload bytes and 4 trailer bytes.
    // The packet therefore fills exactly 64 bytes, and the CRC of its first 60 bytes goes at
    // offset 60.
    sim::PutBE32(p.data() + 1, 57);
    p[6] = 0x23;
    sim::PutBE32(p.data() + 60, sim::JamCrc(p.data(), 60));
    write(p);
    uint8_t buf[16];
    // By the time of the next read, the missing zero-length end has been reported as exactly one
    // violation.
    dev.bulkRead(buf, 16, 10);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("zero-length"), std::string::npos);
    seen.clear();
    write({});  // a zero-length transfer nobody asked for
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Device, FaultsAndPresence) {
    // Queued read faults are used in order, one per read: Empty gives 0, then Error gives its -32.
    dev.pushReadFault({sim::ReadFault::Kind::Empty});
    dev.pushReadFault({sim::ReadFault::Kind::Error, -32});
    uint8_t buf[8];
    EXPECT_EQ(dev.bulkRead(buf, 8, 10), 0);
    EXPECT_EQ(dev.bulkRead(buf, 8, 10), -32);
    // A queued write fault makes the next write return its code, -7.
    dev.pushWriteFault({sim::WriteFault::Kind::Fail, -7});
    EXPECT_EQ(dev.bulkWrite(buf, 8, 10), -7);
    // Once the device is unplugged, reads and writes both return -5, and open fails even after
    // close. plugIn lets it open again, and a second open on a device that is already open fails.
    dev.unplug();
    EXPECT_FALSE(dev.present());
    EXPECT_EQ(dev.bulkRead(buf, 8, 10), -5);
    EXPECT_EQ(dev.bulkWrite(buf, 8, 10), -5);
    dev.close(true);
    EXPECT_FALSE(dev.open(vid(), pid()));
    dev.plugIn();
    EXPECT_TRUE(dev.open(vid(), pid()));
    EXPECT_FALSE(dev.open(vid(), pid()));  // already open
}

} // namespace
