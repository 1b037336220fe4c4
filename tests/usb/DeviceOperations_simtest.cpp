// Every operation of the device interface against the simulated Kestrix: the request
// bytes it sends (compared with golden bytes written from the protocol's layout, not
// from our writer) and its result on success, on a refused reply, on a time-out and
// without a connection.
#include "tests/usb/HostSim.h"
#include "usb/records/RecordArchive.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <utime.h>

namespace {

using kxtest::HostSimTest;
using sim::CommandFault;

// A 32-character text passed to answerChallenge and flashPartition, so its characters appear in
// those two golden payloads.
constexpr char kChallenge[] = "0123456789abcdef0123456789abcdef";
// The same six bytes the local file holds, so the memory sends and the file sends expect the same
// data packet.
constexpr uint8_t kData[] = {'K', 'X', 'D', 'A', 'T', 'A'};
// Modification time of the local file: 2023-11-14 22:13:20 UTC; the device is told
// seconds since 1601, low 32 bits: 0x1B648200.
constexpr time_t kLocalMtime = 1700000000;

struct Paths {
    std::string local;  // an existing 6-byte file "KXDATA"
    std::string out;    // where received files go
};

// One expected request: its command byte, its flags byte, and a payload pattern that Expand turns
// into bytes.
struct Packet {
    uint8_t command;
    uint8_t flags;
    // Payload in hex; {H} is the archive header, {L} and {O} the text of the local and
    // the output path, {N} the 4-byte current time (checked against the clock).
    const char* payload;
};

// Results of one operation as an int (a bool as 1 or 0): success, a reply with another
// command byte, a time-out, no connection.
struct Expect {
    // ok is checked by both tests. refused, timedOut and notConnected are checked in that order by
    // ResultsOnRefusalTimeOutAndWithoutConnection.
    int ok, refused, timedOut, notConnected;
};
// Operations returning bool give 1 on success and 0 on every failure.
constexpr Expect kBool{1, 0, 0, 0};
// Operations returning a code give 0 on success, so a refusal shows as 1 rather than 0.
constexpr Expect kCode{0, 1, -116, -1};
// The raw-data sends count everything but a send that could not be made as success.
constexpr Expect kRawData{1, 1, 1, 0};

// One operation: its name for SCOPED_TRACE, the requests it must send in the order sent, a call
// that runs it on the host and folds its result into an int, and its expected results.
struct OpCase {
    const char* name;
    std::vector<Packet> packets;
    std::function<int(usb::USBManagerHost&, const Paths&)> call;
    Expect expect;
};

// Built once and shared by both tests; RequestBytesMatchTheGoldenTable asserts 46 entries.
// Operations with out-parameters wrap them in an inner lambda, so each call starts from fresh
// locals and returns only the result.
const std::vector<OpCase>& Cases() {
    static const std::vector<OpCase> cases = {
    {"loadDeviceSettings", {{0x03, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.loadDeviceSettings(); },
     kBool},
    {"getDeviceSettings", {{0x03, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { kx::DeviceSettings s; return h.getDeviceSettings(s); }(); },
     kBool},
    {"answerChallenge", {{0x34, 0x00, "{H}200000003031323334353637383961626364656630313233343536373839616263646566"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string a; return h.answerChallenge(kChallenge, a); }(); },
     kBool},
    {"getVersion", {{0x04, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string v; return h.getVersion(v); }(); },
     kCode},
    {"getInfoText", {{0x28, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string t; return h.getInfoText(t); }(); },
     kBool},
    {"getValue2E", {{0x2E, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { uint32_t v = 0; return h.getValue2E(v); }(); },
     kBool},
    {"sendDataFile", {{0x06, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.sendDataFile(p.local); },
     kRawData},
    {"putFile07", {{0x07, 0x00, "{H}0000{L}0082641B06000000000000000000000000000000000000000000"}, {0x08, 0x00, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.putFile07(p.local); },
     kBool},
    {"uploadLocalFile", {{0x09, 0x00, "{H}0000{L}0082641B06000000000000000000000000000000000000000000"}, {0x0A, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.uploadLocalFile(p.local, true); },
     kBool},
    {"streamFlashLocalFile", {{0x2C, 0x00, "{H}0000{L}0082641B06000000000000000000000000000000000000000000"}, {0x2D, 0x00, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.streamFlashLocalFile(p.local, false); },
     kBool},
    {"getFile0B", {{0x0B, 0x00, "{H}00000A0000006D6170735C612E70746D0000000000000000000000000000000000000000000000000000"}, {0x0C, 0x00, "{H}{O}"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.getFile0B("maps/a.ptm", p.out); },
     kBool},
    {"fileCommand0F", {{0x0F, 0x00, "{H}00000A0000006D6170735C612E70746D0000000000000000000000000000000000000000000000000000"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.fileCommand0F("maps/a.ptm"); },
     kBool},
    {"fileCommand10", {{0x10, 0x00, "{H}00000A0000006D6170735C612E70746D00000000000000000000000000000000000000000000000000000A0000006D6170735C622E70746D000000000000000000000000000000000000000000000000"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.fileCommand10("maps/a.ptm", "maps/b.ptm"); },
     kBool},
    {"getMapMetaData", {{0x12, 0x00, "{H}00000A0000006D6170735C612E70746D0000000000000000000000000000000000000000000000000000"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { KXMapMetaData m; return h.getMapMetaData("maps/a.ptm", m); }(); },
     kBool},
    {"setMapMetaData", {{0x13, 0x00, "{H}000005000000612E70746D00010500000073686F7274000000000000000000000000000080BF000000000400000000000000FFFFFFFF0000000000000000000000000000000000000000"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { KXMapMetaData m; m.name = "a.ptm"; m.header.shortDesc = "short"; return h.setMapMetaData("ignored", m); }(); },
     kBool},
    {"requestDisconnect", {{0x05, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.requestDisconnect(); },
     kBool},
    {"getFeatures", {{0x1F, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { uint32_t f = 0; return h.getFeatures(f); }(); },
     kBool},
    {"getInfoString1", {{0x30, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string t; return h.getInfoString1(t); }(); },
     kBool},
    {"getInfoString2", {{0x31, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string t; return h.getInfoString2(t); }(); },
     kBool},
    {"preUpdate", {{0x1B, 0x00, "{H}0800000076312E302E302E320800000076312E312E302E30"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.preUpdate("v1.0.0.2", "v1.1.0.0"); },
     kBool},
    {"postUpdate", {{0x1C, 0x00, "{H}0800000076312E302E302E320800000076312E312E302E30"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.postUpdate("v1.0.0.2", "v1.1.0.0"); },
     kBool},
    {"getPartitionMd5", {{0x27, 0x00, "{H}0A0000006B782D6170702E696D6700100000"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string m; return h.getPartitionMd5("kx-app.img", 4096, m); }(); },
     kCode},
    {"checkPartition", {{0x2A, 0x00, "{H}0A0000006B782D6170702E696D6700100000"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.checkPartition("kx-app.img", 4096); },
     kBool},
    {"getPartitionInfo", {{0x2B, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string t; return h.getPartitionInfo(t); }(); },
     kCode},
    {"flashPartition", {{0x16, 0x00, "{H}0A0000006B782D6170702E696D67200000003031323334353637383961626364656630313233343536373839616263646566"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.flashPartition("kx-app.img", kChallenge); },
     kBool},
    {"sendDataFileLocked", {{0x06, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.sendDataFileLocked(p.local); },
     kBool},
    {"clearUpdater", {{0x17, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.clearUpdater(); },
     kBool},
    {"startTask", {{0x1A, 0x00, "{H}1100000073686F775F637572206E6F5F636F6D6D73"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.startTask("show_cur no_comms"); },
     kBool},
    {"reboot", {{0x18, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.reboot(); },
     kBool},
    {"command29", {{0x29, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.command29(); },
     kBool},
    {"command2F", {{0x2F, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.command2F(); },
     kBool},
    {"getStatus", {{0x19, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { int s = 0; return h.getStatus(s); }(); },
     kBool},
    {"command1E", {{0x1E, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.command1E(); },
     kBool},
    {"sendFile", {{0x22, 0x00, "{H}000105000000612E70746D0082641B06000000000000000000000000000000000000000000000A0000006D6170732F612E70746D"}, {0x23, 0x00, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.sendFile(p.local, "maps/a.ptm"); },
     kBool},
    {"getFile", {{0x20, 0x00, "{H}000105000000612E70746D0000000000000000000000000000000000000000000000000000000A0000006D6170732F612E70746D"}, {0x21, 0x00, "{H}0A0000006D6170732F612E70746D"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.getFile(p.out, "maps/a.ptm"); },
     kBool},
    {"deleteFile", {{0x25, 0x00, "{H}000105000000612E70746D0000000000000000000000000000000000000000000000000000000A0000006D6170732F612E70746D"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.deleteFile("maps/a.ptm"); },
     kBool},
    {"fileCommand24", {{0x24, 0x00, "{H}000105000000612E70746D0000000000000000000000000000000000000000000000000000000A0000006D6170732F612E70746D05000000622E70746D000000000000000000000000000000000000000000000000000A0000006D6170732F622E70746D"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.fileCommand24("maps/a.ptm", "maps/b.ptm"); },
     kBool},
    {"listDirectory", {{0x26, 0x00, "{H}040000006D617073"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::vector<update::FileInfo2> l; return h.listDirectory("maps", l); }(); },
     kBool},
    {"getInfoString3", {{0x32, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string t; return h.getInfoString3(t); }(); },
     kBool},
    {"getDeviceId", {{0x33, 0x00, ""}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return [&] { std::string t; return h.getDeviceId(t); }(); },
     kBool},
    {"sendData", {{0x06, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.sendData(kData, sizeof kData); },
     kRawData},
    {"uploadFile", {{0x09, 0x00, "{H}00000A0000006B782D6170702E696D67{N}06000000000000000000000000000000000000000000"}, {0x0A, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.uploadFile("kx-app.img", kData, sizeof kData, true); },
     kBool},
    {"sendFileFromMemory", {{0x22, 0x00, "{H}000105000000612E70746D{N}06000000000000000000000000000000000000000000000A0000006D6170732F612E70746D"}, {0x23, 0x00, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.sendFileFromMemory("maps/a.ptm", kData, sizeof kData); },
     kBool},
    {"streamFlashFile", {{0x2C, 0x00, "{H}00000C0000006B782D64617461322E696D67{N}06000000000000000000000000000000000000000000"}, {0x2D, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.streamFlashFile("kx-data2.img", kData, sizeof kData, true); },
     kBool},
    {"sendDataLocked", {{0x06, 0x04, "4B5844415441"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.sendDataLocked(kData, sizeof kData); },
     kBool},
    {"getFileWithProgress", {{0x20, 0x00, "{H}000105000000612E70746D0000000000000000000000000000000000000000000000000000000A0000006D6170732F612E70746D"}, {0x21, 0x00, "{H}0A0000006D6170732F612E70746D"}},
     [](usb::USBManagerHost& h, const Paths& p) -> int { return h.getFileWithProgress("maps/a.ptm", [](const uint8_t*, size_t) {}); },
     kBool},
    };
    return cases;
}

// Reads the text two characters at a time as a base-16 byte: "0A00" gives 0x0A, then 0x00. An
// empty text gives no bytes.
std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Encodes one text as the archive writer does, then drops the first 35 bytes, the same count
// Expand takes as the header {H}, so {L} and {O} add only the text's own bytes.
std::vector<uint8_t> TextBytes(const std::string& text) {
    usb::archive::ArchiveWriter w;
    w.writeText(text);
    auto all = w.release();
    return std::vector<uint8_t>(all.begin() + 35, all.end());
}

// Uses uppercase digits like the golden table, so a failed comparison prints two hex strings that
// line up.
std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct Expanded {
    std::vector<uint8_t> bytes;
    std::vector<size_t> nowAt;  // offsets of {N}
};

// Hex digits collect in hex and are converted whenever a token starts, and once at the end. Trace
// of "{H}0000{L}": the '{' at 0 flushes nothing and the header is added; i moves to the '}' at 2
// and the loop steps past it. "0000" is collected and flushed as two zero bytes at the next '{',
// and then the local path's text is added.
Expanded Expand(const std::string& pattern, const Paths& paths) {
    Expanded e;
    std::string hex;
    auto flush = [&] {
        const auto b = Hex(hex);
        e.bytes.insert(e.bytes.end(), b.begin(), b.end());
        hex.clear();
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            hex += pattern[i];
            continue;
        }
        flush();
        // Each '{' is taken to be followed by one token letter and '}'; a letter other than H, L,
        // O or N adds nothing.
        const char token = pattern[i + 1];
        i += 2;
        if (token == 'H') {
            const auto h = usb::archive::WriteArchive(std::string());
            e.bytes.insert(e.bytes.end(), h.begin(), h.begin() + 35);
        } else if (token == 'L' || token == 'O') {
            const auto t = TextBytes(token == 'L' ? paths.local : paths.out);
            e.bytes.insert(e.bytes.end(), t.begin(), t.end());
        } else if (token == 'N') {
            // The offset is noted before four zero bytes stand in for the time; the test zeroes
            // the same four bytes of the sent payload before comparing.
            e.nowAt.push_back(e.bytes.size());
            e.bytes.insert(e.bytes.end(), 4, 0);
        }
    }
    flush();
    return e;
}

class DeviceOperations : public HostSimTest {
protected:
    void SetUp() override {
        HostSimTest::SetUp();
        // Writes the local file and pins its modification time, so records that carry that time
        // have fixed bytes in the golden table; the output path is only named, not created.
        paths.local = temp.write("local.bin", "KXDATA").string();
        paths.out = (temp / "out.bin").string();
        utimbuf times{kLocalMtime, kLocalMtime};
        // If the time cannot be set, the golden payloads cannot match, so the assertion stops the
        // test here.
        ASSERT_EQ(::utime(paths.local.c_str(), &times), 0);
    }

    // A fresh device holding the files and images the operations name.
    void freshDevice() {
        // connectDevice is called at the start of every run of an operation; the request-count
        // checks rely on the log holding only that run's requests.
        connectDevice();
        // The two files and the image named by the operations are put in place, so the operations
        // that name them find them.
        kx().withFiles([](sim::VirtualFileSystem& fs) {
            fs.writeFile("maps/a.ptm", kxtest::ToBytes("MAPDATA"), 1);
            fs.writeFile("maps/b.ptm", kxtest::ToBytes("MAP2"), 1);
        });
        kx().stage("kx-app.img", kxtest::ToBytes("IMAGE"));
    }

    Paths paths;
};

TEST_F(DeviceOperations, RequestBytesMatchTheGoldenTable) {
    // Fixes the table's size, so an operation dropped from the table fails here.
    ASSERT_EQ(Cases().size(), 46u);  // every operation that sends a command
    for (const OpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        freshDevice();
        // These seconds bracket the call: each {N} time must fall between them, both ends
        // included, so a call that crosses a second boundary still passes.
        const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
        EXPECT_EQ(c.call(*host, paths), c.expect.ok);
        const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

        const auto sent = simulation->transport().requests();
        ASSERT_EQ(sent.size(), c.packets.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const Packet& want = c.packets[i];
            // Every request here is expected in transfer mode 2.
            EXPECT_EQ(sent[i].mode, 2);
            EXPECT_EQ(sent[i].command, want.command);
            EXPECT_EQ(sent[i].flags, want.flags);
            Expanded golden = Expand(want.payload, paths);
            std::vector<uint8_t> got = sent[i].payload;
            for (size_t at : golden.nowAt) {
                ASSERT_LE(at + 4, got.size());
                // Four bytes are read with the lowest offset least significant: bytes 01 02 03 04
                // give 0x04030201.
                const uint32_t t = got[at] | got[at + 1] << 8 | got[at + 2] << 16 |
                                   static_cast<uint32_t>(got[at + 3]) << 24;
                EXPECT_GE(t, before);
                EXPECT_LE(t, after);
                // Once checked, the time is zeroed to match the golden placeholder, so the full
                // comparison below ignores only those four bytes.
                std::fill(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at) + 4, 0);
            }
            // The payloads are compared as hex strings, so a mismatch prints both readably.
            EXPECT_EQ(HexOf(got), HexOf(golden.bytes));
        }
    }
}

TEST_F(DeviceOperations, ResultsOnRefusalTimeOutAndWithoutConnection) {
    // Each operation runs up to four times, each from a fresh device: refused, silent, failing
    // second step (two-packet operations only), and not connected.
    for (const OpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const uint8_t first = c.packets.front().command;

        // The device answers the first command with another reply command: a two-command
        // operation stops there.
        freshDevice();
        // The ReplyCommand fault answers the first command with reply command 2 instead of the
        // expected one.
        kx().injectFault(first, CommandFault{CommandFault::Kind::ReplyCommand, 2});
        EXPECT_EQ(c.call(*host, paths), c.expect.refused);
        // Only the first request goes out: a two-command operation does not send its second step
        // after a refusal.
        EXPECT_EQ(simulation->transport().requests().size(), 1u);

        freshDevice();
        // With the Silent fault the first command gets no reply; the kRawData operations still
        // count that as success.
        kx().injectFault(first, CommandFault{CommandFault::Kind::Silent});
        EXPECT_EQ(c.call(*host, paths), c.expect.timedOut);
        EXPECT_EQ(simulation->transport().requests().size(), 1u);

        // The second step of a two-command operation failing fails the operation.
        if (c.packets.size() == 2) {
            // Every two-packet operation in the table uses kBool, so 0 here is the failure value.
            // Both requests go out, and the second one gets an error reply.
            freshDevice();
            kx().injectFault(c.packets[1].command, CommandFault{CommandFault::Kind::ErrorReply});
            EXPECT_EQ(c.call(*host, paths), 0);
            EXPECT_EQ(simulation->transport().requests().size(), 2u);
        }

        // makeDevice without connecting: every operation must return its not-connected value and
        // send nothing.
        makeDevice();
        EXPECT_EQ(c.call(*host, paths), c.expect.notConnected);
        EXPECT_TRUE(simulation->transport().requests().empty());
    }
}

} // namespace
