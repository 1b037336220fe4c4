// The command layer against the simulated Kestrix: result codes, files both ways
// (empty and large ones included), request operations and their out-parameters.
#include "sim/ReplyEncoder.h"
#include "tests/usb/SimLink.h"
#include "usb/CommandChannel.h"
#include "usb/records/RecordArchive.h"

#include <fstream>
#include <iterator>

namespace CommandChannel_simtest {

using kxtest::Bytes;
using kxtest::Pattern;
using sim::ReplySpec;

// Reads the whole file in binary mode, so its bytes compare unchanged with the expected payload.
std::vector<uint8_t> ReadPulledFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeds a local file whose contents a failed receive must leave as they were.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class Channel : public kxtest::SimLinkTest {
protected:
    // connect() runs first because the communicator handed over to the channel here comes from it;
    // from then on the test reaches the simulated device through the channel.
    void SetUp() override {
        SimLinkTest::SetUp();
        connect();
        channel.setCommunicator(std::move(comm));
    }
    usb::CommandChannel channel;
};

TEST_F(Channel, ReplyCommandByteDecidesBetweenZeroAndOne) {
    struct Case {
        uint8_t replyCommand, expected;
        int result;
    };
    // Each case gives the reply's command byte, the byte the caller expects, and the result.
    // Matching bytes give 0. Of the two cases where they differ, only a reply of 2 against an
    // expected 1 gives 1; a reply of 2 against an expected 0 gives 0.
    for (const Case& c : {Case{1, 1, 0}, Case{2, 1, 1}, Case{2, 0, 0}, Case{9, 9, 0}}) {
        device->pushReply(ReplySpec::Plain(Bytes("payload"), c.replyCommand));
        std::stringstream request("req"), reply;
        EXPECT_EQ(channel.transact(request, 0x28, reply, c.expected, false), c.result);
        // The payload reaches the reply stream whatever the result.
        EXPECT_EQ(reply.str(), "payload");
    }
    const auto reqs = device->requests();
    // There is one request per transact; the first is checked to carry the command byte and the
    // request stream's text as its payload.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].command, 0x28);
    EXPECT_EQ(reqs[0].payload, Bytes("req"));
}

TEST_F(Channel, MalformedRepliesAndTransportFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int result;
    };
    const std::vector<Case> cases = {
        {"error flag", [&] { auto r = ReplySpec::Plain(Bytes("x")); r.extraFlags = 1; device->pushReply(r); }, -1},
        {"error flag on a large reply", [&] { auto r = ReplySpec::Large(4000, false); r.extraFlags = 1; device->pushReply(r); }, -1},
        {"time-out", [&] { ReplySpec r; r.silent = true; device->pushReply(r); }, -116},
        {"length 2", [&] { auto r = ReplySpec::Plain(Bytes("x")); r.lengthField = 2; device->pushReply(r); }, -1},
    };
    for (const auto& c : cases) {
        c.arrange();
        // The reply starts as "stale" and must come back empty, so a failed transact leaves
        // neither old nor partial data in it.
        std::stringstream request, reply("stale");
        EXPECT_EQ(channel.transact(request, 0x04, reply, 1, false), c.result) << c.name;
        EXPECT_TRUE(reply.str().empty()) << c.name;
    }
    // Even the failing large reply may leave no spool file behind.
    EXPECT_EQ(spoolFiles(), 0u);
    // Device gone while the reply is read: passed through; while sending: -1.
    device->pushReadFault(sim::ReadFault{sim::ReadFault::Kind::Gone});
    std::stringstream request, reply;
    EXPECT_EQ(channel.transact(request, 0x04, reply, 1, false), -5);
    EXPECT_EQ(channel.transact(request, 0x04, reply, 1, false), -1);
}

TEST_F(Channel, EncipheredAndLargeRepliesReachTheCaller) {
    device->pushReply(ReplySpec::Enciphered(Pattern(1500)));
    std::vector<uint8_t> payload;
    // A small enciphered reply read through exchangeBytes: the caller gets the plain bytes.
    ASSERT_EQ(channel.exchangeBytes(0x04, {}, payload, 1), 0);
    EXPECT_EQ(payload, Pattern(1500));

    for (bool enciphered : {false, true}) {
        // 0x90000 bytes is above the 0x80000 threshold of the next test, so these replies take the
        // large form, plain and enciphered; their spool file must be gone afterwards.
        device->pushReply(ReplySpec::Large(0x90000, enciphered));
        std::stringstream request, reply;
        ASSERT_EQ(channel.transact(request, 0x04, reply, 1, false), 0);
        const std::string s = reply.str();
        EXPECT_TRUE(std::vector<uint8_t>(s.begin(), s.end()) == Pattern(0x90000));
        EXPECT_EQ(spoolFiles(), 0u);
    }
}

TEST_F(Channel, LargeFlagOnlyForDataCommandsAboveTheThreshold) {
    const auto exact = temp.write("exact.bin", std::string(0x80000, 'a'));
    const auto over = temp.write("over.bin", std::string(0x80001, 'b'));
    // The device checks the rule on every request; here the flags are also read back.
    EXPECT_EQ(channel.sendFile(exact.string(), 0x0A, false), 0);
    EXPECT_EQ(channel.sendFile(over.string(), 0x0A, false), 0);
    EXPECT_EQ(channel.sendFile(over.string(), 0x23, false), 0);
    EXPECT_EQ(channel.sendFile(over.string(), 0x2D, true), 0);
    const auto reqs = device->requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].flags, 0x00);
    EXPECT_EQ(reqs[1].flags, 0x08);
    EXPECT_EQ(reqs[2].flags, 0x00);
    EXPECT_EQ(reqs[3].flags, 0x0C);
    // The flagged request still carries every byte of the file.
    EXPECT_EQ(reqs[1].payload, std::vector<uint8_t>(0x80001, 'b'));
}

TEST_F(Channel, SendFileMissingOrFolderSendsNothingEmptyFileIsSent) {
    EXPECT_EQ(channel.sendFile((temp.path() / "missing").string(), 0x23, false), -1);
    // A folder path fails like a missing file, and neither reaches the device.
    EXPECT_EQ(channel.sendFile(temp.str(), 0x23, false), -1);
    EXPECT_TRUE(device->requests().empty());

    const auto empty = temp.write("empty.bin", "");
    EXPECT_EQ(channel.sendFile(empty.string(), 0x23, false), 0);
    ASSERT_EQ(device->requests().size(), 1u);
    // An empty file is still sent, as one request with an empty payload.
    EXPECT_EQ(device->requests()[0].payloadSize, 0u);

    // The reply's result decides: another command byte gives 1.
    device->pushReply(ReplySpec::Plain({}, 3));
    EXPECT_EQ(channel.sendFile(empty.string(), 0x23, false), 1);
}

TEST_F(Channel, ReceiveFileWritesThePayloadWhateverItsForm) {
    struct Case {
        const char* name;
        ReplySpec reply;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"plain", ReplySpec::Plain(Pattern(3000)), Pattern(3000)},
        {"empty", ReplySpec::Plain({}), {}},
        {"enciphered", ReplySpec::Enciphered(Pattern(777)), Pattern(777)},
        {"large", ReplySpec::Large(0x123456, false), Pattern(0x123456)},
        {"large enciphered", ReplySpec::Large(0x80000 + 700, true), Pattern(0x80000 + 700)},
        {"large empty", ReplySpec::Large(0, false), {}},
    };
    // Each case writes its own file, named after the case, so a case cannot pass on another case's
    // output.
    for (const auto& c : cases) {
        const auto local = temp.path() / (std::string(c.name) + ".out");
        device->pushReply(c.reply);
        // receiveFile returns a bool, unlike the int results of the channel's other operations.
        EXPECT_TRUE(channel.receiveFile(local.string(), 0x21)) << c.name;
        EXPECT_TRUE(std::filesystem::exists(local)) << c.name;
        EXPECT_TRUE(ReadPulledFile(local) == c.expected) << c.name;
        // The request names the local path as one archived text.
        std::string path;
        usb::archive::ReadArchive(device->requests().back().payload, path);
        EXPECT_EQ(path, local.string());
        EXPECT_EQ(spoolFiles(), 0u) << c.name;
    }
}

TEST_F(Channel, FailedReceiveFileLeavesTheLocalFileAlone) {
    const auto local = temp.path() / "keep.bin";
    writeFile(local, Bytes("precious"));
    auto errorReply = ReplySpec::Plain(Bytes("x"));
    errorReply.extraFlags = 1;
    auto otherCommand = ReplySpec::Large(0x90000, false);
    otherCommand.command = 2;
    auto truncatedLarge = ReplySpec::Large(0x90000, true);
    truncatedLarge.truncateAfter = 0x50000;
    // There are three failures: an error flag, a large reply with another command byte, and a
    // large enciphered reply cut off after 0x50000 of its 0x90000 bytes. After each, the old
    // contents must remain and no spool file may stay.
    for (auto& reply : {errorReply, otherCommand, truncatedLarge}) {
        device->pushReply(reply);
        EXPECT_FALSE(channel.receiveFile(local.string(), 0x21));
        EXPECT_EQ(ReadPulledFile(local), Bytes("precious"));
        EXPECT_EQ(spoolFiles(), 0u);
    }
}

TEST_F(Channel, RequestOperationsCarryOneArchiveAndReadOneBack) {
    update::FileInfo2 a, b;
    a.Name = "one.ptm";
    a.Path = "maps/one.ptm";
    a.Size = 10;
    b.Name = "two.ptm";
    b.Path = "maps/two.ptm";
    b.Size = 20;
    const std::vector<update::FileInfo2> listing = {a, b};
    device->pushReply(ReplySpec::Plain(usb::archive::WriteArchive(listing)));
    std::vector<update::FileInfo2> list;
    ASSERT_EQ(channel.requestTextReplyFileList(0x26, "maps", list, 1), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Size, 20u);
    std::string folder;
    usb::archive::ReadArchive(device->requests().back().payload, folder);
    EXPECT_EQ(folder, "maps");

    // A large listing (a big folder) parses from its spool file.
    std::vector<update::FileInfo2> big(12000, a);
    // 12000 copies of one record make an archive larger than 0x80000 bytes; this is asserted so
    // that the large path is really taken.
    auto bigBytes = usb::archive::WriteArchive(big);
    ASSERT_GT(bigBytes.size(), 0x80000u);
    auto large = ReplySpec::Plain(bigBytes);
    large.large = true;
    device->pushReply(large);
    ASSERT_EQ(channel.requestTextReplyFileList(0x26, "maps", list, 1), 0);
    EXPECT_EQ(list.size(), 12000u);
    EXPECT_EQ(spoolFiles(), 0u);

    // An empty request payload for the settings request.
    device->pushReply(ReplySpec::Plain({}, 2));
    kx::DeviceSettings settings;
    // A reply command of 2 gives 1, and the settings request goes out with an empty payload.
    EXPECT_EQ(channel.requestDeviceSettings(0x03, settings, 1), 1);
    EXPECT_EQ(device->requests().back().payloadSize, 0u);

    update::FileInfo info;
    info.Name = "x";
    // No reply is pushed before this call; the test expects 0 from it.
    EXPECT_EQ(channel.requestFileInfo(0x0F, info, 1), 0);
    update::FileInfo back;
    device->pushReply(ReplySpec::Plain(usb::archive::WriteArchive(info)));
    // The record that was sent is read back from the reply into a separate object.
    EXPECT_EQ(channel.requestFileInfoReplyFileInfo(0x0B, info, back, 1), 0);
    EXPECT_EQ(back.Name, "x");
}

TEST_F(Channel, OutParametersStayUntouchedWhenTheReplyFails) {
    update::FileInfo2 keep;
    keep.Name = "keep";
    std::vector<update::FileInfo2> list = {keep};
    // A truncated archive throws and leaves the list as it was.
    auto bytes = usb::archive::WriteArchive(std::vector<update::FileInfo2>(3, keep));
    // Dropping the last three bytes cuts the third record short, so reading the archive throws
    // before the list is replaced.
    bytes.resize(bytes.size() - 3);
    device->pushReply(ReplySpec::Plain(bytes));
    EXPECT_THROW(channel.requestTextReplyFileList(0x26, "maps", list, 1), usb::archive::archive_error);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "keep");
    // A reply with another command byte is not read into the list.
    device->pushReply(ReplySpec::Plain(usb::archive::WriteArchive(std::vector<update::FileInfo2>{}), 2));
    // The reply holds an empty list, so had it been read the list would now be empty; the size
    // check shows it was not read.
    EXPECT_EQ(channel.requestTextReplyFileList(0x26, "maps", list, 1), 1);
    EXPECT_EQ(list.size(), 1u);
    // A time-out neither.
    ReplySpec silent;
    silent.silent = true;
    device->pushReply(silent);
    EXPECT_EQ(channel.requestTextReplyFileList(0x26, "maps", list, 1), -116);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(Channel, FramedModeRequestsCarryModeByteOne) {
    // After the communicator is switched to transfer mode 1, the request's mode byte shows it.
    channel.communicator()->setTransferMode(1);
    std::vector<uint8_t> payload;
    device->pushReply(ReplySpec::Plain(Pattern(300)));
    ASSERT_EQ(channel.exchangeBytes(0x04, Pattern(200), payload, 1), 0);
    EXPECT_EQ(payload, Pattern(300));
    EXPECT_EQ(device->requests().back().mode, 1);
}

TEST(ChannelWithoutDevice, EveryOperationFailsWithoutTouchingUSB) {
    // Default-constructed, with no communicator set: every call must fail, with -1 or false.
    usb::CommandChannel channel;
    std::stringstream request, reply;
    EXPECT_EQ(channel.send(request, 4, false), -1);
    EXPECT_EQ(channel.receive(reply, 1), -1);
    EXPECT_EQ(channel.transact(request, 4, reply, 1, false), -1);
    EXPECT_EQ(channel.sendFile("/etc/hostname", 0x23, false), -1);
    EXPECT_FALSE(channel.receiveFile("/nonexistent/x", 0x21));
    EXPECT_EQ(channel.sendMemory(reinterpret_cast<const uint8_t*>("x"), 1, 6, true), -1);
    std::vector<update::FileInfo2> list;
    EXPECT_EQ(channel.requestTextReplyFileList(0x26, "maps", list, 1), -1);
}

}  // namespace CommandChannel_simtest
