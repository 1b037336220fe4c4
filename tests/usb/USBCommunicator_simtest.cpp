// The transport against the simulated Kestrix: chunking, retries, deciphering,
// spooling, mode switches and every reply fault the device can produce.
#include "sim/ReplyEncoder.h"
#include "tests/usb/SimLink.h"
#include "usb/LinkLog.h"

#include <fstream>
#include <iterator>

namespace USBCommunicator_simtest {

using kxtest::Bytes;
using kxtest::HostPacket;
using kxtest::Pattern;
using sim::ReadFault;
using sim::ReplySpec;
using sim::WriteFault;

// Reads the whole spool file as raw bytes. Binary mode keeps every byte as written, and a file
// that cannot be opened gives an empty vector, which the size assertion then reports.
std::vector<uint8_t> ReadSpoolFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixture for most tests here. It adds an exchange helper and a spool holder that persists across
// exchanges within one test.
class Communicator : public kxtest::SimLinkTest {
protected:
    // Sends an empty request and receives the reply that the device was given.
    int exchange(ReplySpec reply, std::vector<uint8_t>& out) {
        // The reply is queued before the request goes out, so the simulated device has it ready
        // when the request arrives.
        device->pushReply(std::move(reply));
        // Taking the mode byte from the communicator keeps each request in the mode the last reply
        // left it in. After a reply carrying mode byte 2, this becomes 2 and the request goes
        // plain.
        const uint8_t mode = comm->modeByte();
        // A failed send returns -1000, a value no receive result in these tests uses, so a test
        // can tell a send failure from a receive failure.
        if (comm->send(HostPacket(0x04, {}, mode)) != 0)
            return -1000;
        // A small reply lands whole in out. A large reply leaves only its header in out and its
        // payload in spool.
        return comm->receive(spool, out);
    }
    // Kept as a member so a later exchange in the same test sees the file of an earlier large
    // reply and can remove it.
    usb::SpoolFile spool;
};

// ---- sending ----

struct ChunkCase {
    // Payload bytes; the packet on the wire is 11 bytes longer.
    size_t payload;
    // The cases show 2 behaving as 64-byte USB packets and 4 as 512-byte packets.
    int numConfigurations;
    // One zero-length write is expected exactly when the packet length is a whole multiple of the
    // USB packet size.
    int zeroLengthWrites;
};

class Chunking : public Communicator, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(Chunking, PlainPacketsArriveWholeWithZeroLengthEndExactlyOnPacketMultiples) {
    // Worked: payload 53 gives a 64-byte packet, so one zero-length end. Payload 2101 gives 2112 =
    // 33 × 64, so one end with 64-byte packets, but none with 512-byte packets. Payload 4085 gives
    // 4096 = 8 × 512, so one. Payload 0 gives 11 bytes, so none.
    const ChunkCase c = GetParam();
    sim::TransportOptions o;
    o.numConfigurations = c.numConfigurations;
    connect(o);
    const auto payload = Pattern(c.payload);
    ASSERT_EQ(comm->send(HostPacket(0x23, payload)), 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(comm->receive(spool, out), 0);
    // One entry means the device joined every chunk, such as 2048 + 1952 for 4000 bytes, into a
    // single request.
    auto reqs = device->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].payload, payload);
    // Without setTransferMode the communicator stays in plain mode, so nothing is framed.
    EXPECT_FALSE(reqs[0].framed);
    EXPECT_EQ(device->zeroLengthWrites(), c.zeroLengthWrites);
}

// Packet size = payload + 11. 4000 bytes go out as 2048 + 1952.
INSTANTIATE_TEST_SUITE_P(Sizes, Chunking,
                         ::testing::Values(ChunkCase{0, 2, 0}, ChunkCase{53, 2, 1},      // 64
                                           ChunkCase{3989, 2, 0},                        // 4000
                                           ChunkCase{2037, 2, 1},                        // 2048
                                           ChunkCase{2101, 2, 1},                        // 2112
                                           ChunkCase{2101, 4, 0}, ChunkCase{2037, 4, 1}, // 512-byte packets
                                           ChunkCase{4085, 4, 1}));                      // 4096

TEST_F(Communicator, FramedModeSendsMarkedChunksOf62PacketBytes) {
    connect();
    // Every request below then carries mode byte 1.
    comm->setTransferMode(1);
    EXPECT_EQ(comm->modeByte(), 1);
    // 11 bytes: one 13-byte chunk. 62 bytes: one full 64-byte chunk, then a zero-length end.
    for (size_t payload : {size_t(0), size_t(51), size_t(500)}) {
        ASSERT_EQ(comm->send(HostPacket(0x04, Pattern(payload), 1)), 0);
        std::vector<uint8_t> out;
        ASSERT_EQ(comm->receive(spool, out), 0);
    }
    auto reqs = device->requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (auto& r : reqs) {
        EXPECT_TRUE(r.framed);
        EXPECT_EQ(r.mode, 1);
    }
    EXPECT_EQ(reqs[2].payload, Pattern(500));
    // Worked: the packets are 11, 62 and 511 bytes. 62 fills one 64-byte chunk, so a zero-length
    // end follows. 511 is eight 62-byte chunks plus a 15-byte rest, whose chunk is not full. The
    // whole test therefore sees exactly one zero-length write.
    EXPECT_EQ(device->zeroLengthWrites(), 1);
}

struct WriteCase {
    const char* name;
    // Queued in order; each is used up by one write attempt.
    std::vector<WriteFault> faults;
    bool framed;
    // Expected return of send.
    int result;
    // Expected deviceGone() afterwards.
    bool gone;
};

class WriteFaults : public Communicator, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFaults, SendResult) {
    const WriteCase& c = GetParam();
    connect();
    if (c.framed)
        comm->setTransferMode(1);
    for (const auto& f : c.faults)
        device->pushWriteFault(f);
    // A 100-byte payload makes a 111-byte packet. The current mode byte makes framed cases send
    // framed chunks.
    EXPECT_EQ(comm->send(HostPacket(0x04, Pattern(100), comm->modeByte())), c.result);
    EXPECT_EQ(comm->deviceGone(), c.gone);
    if (c.result == 0) {
        // On success the device must hold exactly one whole request despite the failed attempts.
        ASSERT_EQ(device->requests().size(), 1u);
        EXPECT_EQ(device->requests()[0].payload, Pattern(100));
    }
}

// The second field is what the failed write reports: -1 for an error, -116 for a time-out, 0 for a
// write that took nothing.
const WriteFault kFail{WriteFault::Kind::Fail, -1};
const WriteFault kWriteTimeout{WriteFault::Kind::Fail, -116};
const WriteFault kNothingWritten{WriteFault::Kind::Fail, 0};
// Five failed attempts of any kind here are absorbed and the next write succeeds. Six make send
// report -1 whatever the writes returned, even -116. A gone device gives -1 and sets deviceGone. A
// short write is finished by further writes.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFaults,
    ::testing::Values(WriteCase{"FiveFailuresPass", std::vector<WriteFault>(5, kFail), false, 0, false},
                      WriteCase{"SixFailuresFail", std::vector<WriteFault>(6, kWriteTimeout), false, -1, false},
                      // A stuck device that takes nothing: without counting these the
                      // write would spin for ever (here: until the seventh write).
                      WriteCase{"SixZeroByteWritesFail", std::vector<WriteFault>(6, kNothingWritten), false, -1, false},
                      WriteCase{"FiveZeroByteWritesPass", std::vector<WriteFault>(5, kNothingWritten), false, 0, false},
                      WriteCase{"Gone", {WriteFault{WriteFault::Kind::Gone}}, false, -1, true},
                      WriteCase{"ShortWriteIsCompleted", {WriteFault{WriteFault::Kind::Short}}, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- receiving ----

TEST_F(Communicator, PlainReplyComesBackExactlyAsSent) {
    connect();
    auto reply = ReplySpec::Plain(Bytes("42"));
    std::vector<uint8_t> out;
    ASSERT_EQ(exchange(reply, out), 0);
    const std::vector<uint8_t> golden = {0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x34, 0x32, 0xCA, 0x7F, 0xFE, 0x37};
    // The packet comes back byte for byte as encoded, header and trailer included.
    EXPECT_EQ(out, golden);
    // A small plain reply never touches the spool.
    EXPECT_TRUE(spool.empty());
    // Match shows the trailer was checked and agreed.
    EXPECT_EQ(comm->lastTrailer(), usb::USBCommunicator::Trailer::Match);
}

TEST_F(Communicator, MultiChunkPlainReplyReassembles) {
    connect();
    const auto payload = Pattern(10000);
    std::vector<uint8_t> out;
    ASSERT_EQ(exchange(ReplySpec::Plain(payload), out), 0);
    // 10000 bytes exceed the 2048-byte plain chunk, so the reply comes in several reads. Comparing
    // with the encoder's own output proves the pieces are joined in order with nothing lost.
    EXPECT_EQ(out, sim::ReplyEncoder::Encode(ReplySpec::Plain(payload)));
}

TEST_F(Communicator, EncipheredReplyBecomesPlainPacketWithoutPadding) {
    connect();
    for (size_t n : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(5000)}) {
        const auto payload = Pattern(n, 77);
        std::vector<uint8_t> out;
        ASSERT_EQ(exchange(ReplySpec::Enciphered(payload, 0xFFFFFF00u + uint32_t(n)), out), 0) << n;
        ASSERT_GE(out.size(), 11u);
        // The length field is bytes 1 to 4, big-endian.
        const uint32_t length = (out[1] << 24) | (out[2] << 16) | (out[3] << 8) | out[4];
        // Worked: n = 1 pads 511, n = 511 pads 1, and n = 512 and n = 0 pad nothing. For n = 5000,
        // 5000 mod 512 is 392, so the pad is 120.
        const size_t pad = (512 - n % 512) % 512;
        EXPECT_EQ(length - 10 - pad, n);  // the header still counts the enciphered form
        // The payload sits between a 7-byte header and a 4-byte trailer, the 11 bytes of overhead,
        // with the padding removed.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.end() - 4), payload) << n;
        EXPECT_EQ(comm->lastTrailer(), usb::USBCommunicator::Trailer::Match);
    }
}

TEST_F(Communicator, FramedReplyWithPartialLastChunkCompletes) {
    connect();
    comm->setTransferMode(1);
    for (size_t n : {size_t(0), size_t(89), size_t(100), size_t(113), size_t(3000)}) {
        const auto payload = Pattern(n);
        std::vector<uint8_t> out;
        ASSERT_EQ(exchange(ReplySpec::Plain(payload), out), 0) << n;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.end() - 4), payload);
        // None of these replies carries mode byte 2, so the link stays framed across the loop.
        EXPECT_TRUE(comm->framed());
    }
    // An enciphered framed reply too.
    std::vector<uint8_t> out;
    // An enciphered reply that arrives in frames is deciphered too.
    ASSERT_EQ(exchange(ReplySpec::Enciphered(Pattern(700)), out), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.end() - 4), Pattern(700));
}

TEST_F(Communicator, FramedReplyWithModeByteTwoSwitchesToPlain) {
    connect();
    comm->setTransferMode(1);
    ReplySpec r = ReplySpec::Plain(Bytes("ok"));
    // Mode byte 2 in a framed reply tells the host to leave framed mode.
    r.modeByte = 2;
    std::vector<uint8_t> out;
    ASSERT_EQ(exchange(r, out), 0);
    EXPECT_FALSE(comm->framed());
    // Back in plain mode the chunk size is 2048 again.
    EXPECT_EQ(comm->chunkSize(), 2048);
    EXPECT_EQ(comm->modeByte(), 2);
    // exchange now sends mode byte 2, and the device records the request as unframed.
    ASSERT_EQ(exchange(ReplySpec::Plain(Bytes("next")), out), 0);
    EXPECT_FALSE(device->requests().back().framed);
}

TEST_F(Communicator, LargeRepliesGoToAPrivateSpoolFileByteExact) {
    connect();
    // 3 MiB and odd sizes: batch and 512-byte unit boundaries fall mid-transfer.
    for (bool enciphered : {false, true}) {
        // 3 << 20 is 3 MiB, and 0x80000 + 13 lies 13 bytes past 512 KiB. Sizes 1000 and 0 show
        // that the large flag alone, not the size, sends a reply to the spool.
        for (uint64_t n : {uint64_t(3u << 20), uint64_t(0x80000 + 13), uint64_t(1000), uint64_t(0)}) {
            std::vector<uint8_t> out;
            ASSERT_EQ(exchange(ReplySpec::Large(n, enciphered), out), 0) << n;
            // Only the 7-byte header comes back in out, with bit 0x08 of byte 5 set.
            ASSERT_EQ(out.size(), 7u);
            EXPECT_EQ(out[5] & 0x08, 0x08);
            ASSERT_FALSE(spool.empty());
            // The spool file sits in the temp folder under the test directory, and only its owner
            // may read or write it.
            EXPECT_EQ(std::filesystem::path(spool.path()).parent_path(), temp.path() / "temp");
            EXPECT_EQ(std::filesystem::status(spool.path()).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            const auto data = ReadSpoolFile(spool.path());
            ASSERT_EQ(data.size(), n) << enciphered;
            // EXPECT_TRUE with a message keeps a failure report short instead of printing
            // megabytes of bytes.
            EXPECT_TRUE(data == Pattern(n)) << "payload differs, enciphered=" << enciphered << " n=" << n;
            EXPECT_EQ(comm->lastTrailer(), usb::USBCommunicator::Trailer::Match);
        }
    }
    // A reply that is not large empties the holder and removes the old spool file.
    const std::string old = spool.path();
    std::vector<uint8_t> out;
    ASSERT_EQ(exchange(ReplySpec::Plain(Bytes("x")), out), 0);
    EXPECT_TRUE(spool.empty());
    EXPECT_FALSE(std::filesystem::exists(old));
}

struct ReadCase {
    const char* name;
    std::vector<ReadFault> faults;
    // Expected receive result; -1000 would mean the send failed.
    int result;
    bool gone;
};

class ReadFaults : public Communicator, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFaults, FirstPass) {
    const ReadCase& c = GetParam();
    connect();
    for (const auto& f : c.faults)
        device->pushReadFault(f);
    std::vector<uint8_t> out;
    // The request is empty, so only the read faults can make this fail.
    EXPECT_EQ(exchange(ReplySpec::Plain(Bytes("data")), out), c.result);
    EXPECT_EQ(comm->deviceGone(), c.gone);
    if (c.result == 0) {
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.end() - 4), Bytes("data"));
    }
}

const ReadFault kTimeout{ReadFault::Kind::Timeout};
const ReadFault kEmpty{ReadFault::Kind::Empty};
// Five time-outs, five empty reads or five mixed are survived. Six time-outs give -116 and six
// empty reads give -1. Another error such as -32 is returned as the result, and a gone device
// gives -5 and sets deviceGone.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFaults,
    ::testing::Values(ReadCase{"FiveTimeoutsPass", std::vector<ReadFault>(5, kTimeout), 0, false},
                      ReadCase{"SixTimeoutsFail", std::vector<ReadFault>(6, kTimeout), -116, false},
                      ReadCase{"FiveEmptyReadsPass", std::vector<ReadFault>(5, kEmpty), 0, false},
                      ReadCase{"SixEmptyReadsFail", std::vector<ReadFault>(6, kEmpty), -1, false},
                      ReadCase{"MixedFivePass", {kTimeout, kEmpty, kTimeout, kEmpty, kTimeout}, 0, false},
                      ReadCase{"OtherErrorEndsAtOnce", {ReadFault{ReadFault::Kind::Error, -32}}, -32, false},
                      ReadCase{"DeviceGone", {ReadFault{ReadFault::Kind::Gone}}, -5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Communicator, TimeoutsInALaterPassAreRetriedToo) {
    connect();
    for (int timeouts : {5, 6}) {
        // The faults start after the first read, so they hit the middle of a 5000-byte reply. The
        // same limit holds there: five pass, six fail with -116.
        device->pushReply(ReplySpec::Plain(Pattern(5000)));
        device->pushReadFault(kTimeout, timeouts, /*afterReads*/ 1);
        ASSERT_EQ(comm->send(HostPacket(0x04, {})), 0);
        std::vector<uint8_t> out;
        const int rc = comm->receive(spool, out);
        if (timeouts == 5) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.end() - 4), Pattern(5000));
        } else {
            EXPECT_EQ(rc, -116);
        }
    }
}

// A device that, once the header is out, keeps answering with reads that carry none of
// the reply: each pass that brings nothing counts toward the same six attempts as a
// time-out, so the reply fails instead of the host reading for ever. (The device gives
// up after 1000 such reads and sends the rest, so a host that never gives up reads
// the reply whole instead of failing.)
struct StallCase {
    const char* name;
    // The kind of read, carrying none of the reply, that the device keeps giving.
    ReadFault::Kind kind;
    bool framed;
};

class Stalls : public Communicator, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalls, ANoProgressPassCountsTowardTheRetries) {
    const StallCase& c = GetParam();
    connect();
    if (c.framed)
        comm->setTransferMode(1);
    device->pushReply(ReplySpec::Plain(Pattern(3000)));
    // 1000 such reads follow the first one. The host must stop long before then, so the result is
    // -1 instead of the full 3000 bytes.
    device->pushReadFault(ReadFault{c.kind}, 1000, /*afterReads*/ 1);
    ASSERT_EQ(comm->send(HostPacket(0x04, {}, comm->modeByte())), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(comm->receive(spool, out), -1);
    // A failed reply leaves no spool file behind.
    EXPECT_EQ(spoolFiles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stalls,
    ::testing::Values(StallCase{"EmptyReadsPlain", ReadFault::Kind::Empty, false},
                      StallCase{"EmptyReadsFramed", ReadFault::Kind::Empty, true},
                      StallCase{"ChunksWithoutMarker", ReadFault::Kind::Unmarked, true},
                      StallCase{"ChunksWithTheMarkerAlone", ReadFault::Kind::MarkerOnly, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    // Turns a plain 3000-byte reply into the faulty one.
    std::function<void(ReplySpec&)> fault;
    bool framed;
    int result;
};

class ReplyFaults : public Communicator, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFaults, Result) {
    const ReplyCase& c = GetParam();
    connect();
    if (c.framed)
        comm->setTransferMode(1);
    ReplySpec r = ReplySpec::Plain(Pattern(3000));
    c.fault(r);
    std::vector<uint8_t> out;
    EXPECT_EQ(exchange(r, out), c.result);
    // No case leaves a spool file, including the large ones that fail.
    EXPECT_EQ(spoolFiles(), 0u);
    // The link still works afterwards for a well-formed reply.
    if (c.result != 0) {
        // This passes only if the failed reply left nothing that the next receive would read as
        // its own.
        ASSERT_EQ(exchange(ReplySpec::Plain(Bytes("again")), out), 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 7, out.end() - 4), Bytes("again"));
    }
}

// These give -1: a length too short (0, 3, or 9 when enciphered), a huge length without the large
// flag, a pad beyond the length, a cut inside the header, or a missing marker. A reply cut later,
// or a large one claiming 0xFFFFFFFF bytes, gives the time-out -116. A bad trailer, extra bytes,
// an error flag or another command byte still give 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyFaults,
    ::testing::Values(
        ReplyCase{"LengthZero", [](ReplySpec& r) { r.lengthField = 0; }, false, -1},
        ReplyCase{"LengthThree", [](ReplySpec& r) { r.lengthField = 3; }, false, -1},
        ReplyCase{"HugeLengthNotLarge", [](ReplySpec& r) { r.lengthField = 0xFFFFFFFFu; }, false, -1},
        ReplyCase{"HugeLengthLarge", [](ReplySpec& r) { r.large = true; r.lengthField = 0xFFFFFFFFu; }, false, -116},
        ReplyCase{"EncipheredLengthBelowPrefix", [](ReplySpec& r) { r.enciphered = true; r.lengthField = 9; }, false, -1},
        ReplyCase{"PadBeyondLength", [](ReplySpec& r) { r.enciphered = true; r.padField = 0xFFFF; }, false, -1},
        ReplyCase{"LargeEncipheredPadBeyondLength", [](ReplySpec& r) { r.enciphered = true; r.large = true; r.padField = 0xFFFF; }, false, -1},
        ReplyCase{"Truncated", [](ReplySpec& r) { r.truncateAfter = 2500; }, false, -116},
        ReplyCase{"TruncatedLarge", [](ReplySpec& r) { r.large = true; r.truncateAfter = 2500; }, false, -116},
        ReplyCase{"TruncatedInHeader", [](ReplySpec& r) { r.truncateAfter = 5; }, false, -1},
        ReplyCase{"TruncatedFramed", [](ReplySpec& r) { r.truncateAfter = 700; }, true, -116},
        ReplyCase{"MissingMarker", [](ReplySpec& r) { r.dropMarker = true; }, true, -1},
        ReplyCase{"CorruptTrailerAccepted", [](ReplySpec& r) { r.corruptTrailer = true; }, false, 0},
        ReplyCase{"ExtraBytesIgnored", [](ReplySpec& r) { r.extraBytes = 5; r.payload.resize(100); }, false, 0},
        ReplyCase{"ErrorFlagIsTransportedAsIs", [](ReplySpec& r) { r.extraFlags = 0x01; }, false, 0},
        ReplyCase{"OtherCommandIsTransportedAsIs", [](ReplySpec& r) { r.command = 2; }, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Communicator, CorruptTrailerIsLoggedWithTheCommandByte) {
    connect();
    std::vector<std::string> lines;
    usb::SetLinkLog([&](const std::string& l) { lines.push_back(l); });
    // The second argument sets the reply's command byte, 7, which the log line must show as 0x07.
    ReplySpec r = ReplySpec::Plain(Bytes("abc"), 7);
    r.corruptTrailer = true;
    std::vector<uint8_t> out;
    EXPECT_EQ(exchange(r, out), 0);
    // The sink is removed before the asserts, since its lambda refers to lines, a local that ends
    // with the test.
    usb::SetLinkLog(nullptr);
    // The mismatch is recorded, yet the exchange still returned 0.
    EXPECT_EQ(comm->lastTrailer(), usb::USBCommunicator::Trailer::Mismatch);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("0x07"), std::string::npos);
}

TEST_F(Communicator, SpoolFailureReadsTheRestAndFails) {
    connect();
    // The spool folder cannot be made: a file stands in its place.
    std::ofstream(temp.path() / "blocker") << "x";
    // No folder can be made beneath a regular file, so spooling fails.
    usb::SetSpoolFolder((temp.path() / "blocker" / "temp").string());
    std::vector<uint8_t> out;
    // A 3000-byte large reply cannot be spooled: receive gives -1 and spool stays empty.
    EXPECT_EQ(exchange(ReplySpec::Large(3000, false), out), -1);
    EXPECT_TRUE(spool.empty());
    // The whole reply was read: the next exchange is clean.
    usb::SetSpoolFolder((temp.path() / "temp").string());
    ASSERT_EQ(exchange(ReplySpec::Plain(Bytes("ok")), out), 0);
}

TEST_F(Communicator, ShortTimeoutFailsInAboutSixTimeouts) {
    sim::TransportOptions o;
    // Real time-outs make the communicator actually wait, so elapsed time can be measured.
    o.realTimeouts = true;
    connect(o);
    comm->setTimeoutMs(20);
    auto silent = ReplySpec();
    // The device never answers this request.
    silent.silent = true;
    device->pushReply(silent);
    ASSERT_EQ(comm->send(HostPacket(0x04, {})), 0);
    std::vector<uint8_t> out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm->receive(spool, out), -116);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Six waits of 20 ms take at least 120 ms. The 5 ms below allows for timer granularity and the
    // 500 ms above for slow machines.
    EXPECT_GE(ms, 6 * 20 - 5);
    EXPECT_LT(ms, 6 * 20 + 500);
}

// ---- opening and closing ----

TEST_F(Communicator, OpenCloseAndTheSecondBackend) {
    device = std::make_shared<sim::TransportDevice>();
    // Only the second backend is available, so open must fall back to it, which devices().current
    // then reports.
    factory = std::make_shared<sim::SimBackendFactory>(device, /*first*/ false, /*second*/ true);
    comm = std::make_unique<usb::USBCommunicator>(factory);
    EXPECT_FALSE(comm->isOpen());
    // Before open: close gives -1, a zero-byte read gives 0, and send and receive give -1.
    EXPECT_EQ(comm->close(), -1);
    EXPECT_EQ(comm->read(nullptr, 0), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(comm->send(HostPacket(4, {})), -1);
    EXPECT_EQ(comm->receive(spool, out), -1);
    // Product id 0x7777 does not open.
    EXPECT_EQ(comm->open(product::VendorId(), 0x7777), -1);
    ASSERT_EQ(comm->open(product::VendorId(), product::ProductIds().front()), 0);
    EXPECT_EQ(comm->devices().current, factory->second());
    // After open the time-out is 7000 ms.
    EXPECT_EQ(comm->timeoutMs(), 7000);
    EXPECT_EQ(comm->close(), 0);
    EXPECT_FALSE(comm->isOpen());
    // Closing the communicator also closes the simulated device.
    EXPECT_FALSE(device->isOpen());
}

TEST_F(Communicator, DeviceGoneIsRememberedAndCloseStillWorks) {
    connect();
    device->unplug();
    std::vector<uint8_t> out;
    // Once the device is gone, even a zero-byte read reports -5, and deviceGone stays set.
    EXPECT_EQ(comm->read(out.data(), 0), -5);
    EXPECT_TRUE(comm->deviceGone());
    // close still returns 0 for a device that has gone.
    EXPECT_EQ(comm->close(), 0);
}

}  // namespace USBCommunicator_simtest
