// The simulated Kestrix's tasks, seen from the raw link: a task start spotted in the
// host's writes, scripts with questions that branch on the answer, and the finish mark
// as a transfer of its own.
#include "sim/SimTasks.h"

#include "usb/USBManagerHost.h"

#include <gtest/gtest.h>

namespace SimTasks_simtest {

// Builds a plain packet: mode byte 2, a big-endian length counting the payload plus the 4 trailer
// bytes, a zero flag byte and the command, then payload and trailer. For a payload of 100 the
// length field is 104 and the vector holds 111 bytes.
std::vector<uint8_t> Packet(uint8_t command, size_t payload) {
    const uint32_t length = static_cast<uint32_t>(payload + 4);
    std::vector<uint8_t> p = {2, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                              uint8_t(length), 0, command};
    p.resize(7 + payload + 4, 0x1A);  // body bytes that look like the command byte
    return p;
}

class SimTasksRaw : public ::testing::Test {
protected:
    void SetUp() override {
        // Uses the built-in "v3" profile with its reboot delay set to zero. The host connects
        // through the device's own factory, so every raw read and write below reaches this
        // simulated device.
        auto p = *sim::BuiltInProfile("v3");
        p.rebootDelayMs = 0;
        device = std::make_unique<sim::SimKestrixWithTasks>(p);
        host = std::make_unique<usb::USBManagerHost>(device->factory());
        ASSERT_TRUE(host->connect());
    }
    // One raw read of task output (time-outs skipped, a few at most).
    std::string read() {
        uint8_t buffer[4096];
        // Makes up to five reads. Data comes back as text, and -116, the value skipped as a
        // time-out, leads to another try. Any other result, zero included, comes back as "<n>",
        // and five time-outs in a row give "<silent>".
        for (int i = 0; i < 5; ++i) {
            const int n = host->readRaw(buffer, sizeof buffer);
            if (n > 0)
                return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            if (n != -116)
                return "<" + std::to_string(n) + ">";
        }
        return "<silent>";
    }
    void answer(const std::string& bytes) {
        ASSERT_TRUE(host->writeRaw(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int>(bytes.size())));
    }
    std::unique_ptr<sim::SimKestrixWithTasks> device;
    std::unique_ptr<usb::USBManagerHost> host;
};

TEST(SimPacketWatch, SeesTaskStartsInPlainAndFramedWrites) {
    {
        sim::SimPacketWatch w;
        // The watch has to skip this packet's body by its length, not scan it for the command
        // byte.
        const auto p = Packet(0x04, 100);
        w.feed(p.data(), p.size());
        EXPECT_FALSE(w.takeTaskStart()) << "0x1A inside a body is no start";
        const auto t = Packet(0x1A, 3000);
        w.feed(t.data(), 5);  // the header in two pieces
        // The second piece ends at byte 2048 and the third carries the rest, so the watch must
        // follow one packet's length across three feeds.
        w.feed(t.data() + 5, 2048 - 5);
        w.feed(t.data() + 2048, t.size() - 2048);
        EXPECT_TRUE(w.takeTaskStart());
        // Taking the start clears it: each start packet is reported once, and a later packet with
        // another command sets nothing.
        EXPECT_FALSE(w.takeTaskStart());
        w.feed(p.data(), p.size());
        EXPECT_FALSE(w.takeTaskStart());
    }
    {
        // Framed: every 64-byte chunk is 0xC0 0xBB and 62 packet bytes.
        sim::SimPacketWatch w;
        // With a 150-byte payload the packet is 161 bytes, so the loop sends chunks of 64, 64 and
        // 39 bytes. Byte 0 is set to 1, the mode byte that framed packets carry.
        auto t = Packet(0x1A, 150);
        t[0] = 1;
        for (size_t at = 0; at < t.size(); at += 62) {
            std::vector<uint8_t> chunk = {0xC0, 0xBB};
            chunk.insert(chunk.end(), t.begin() + at, t.begin() + std::min(t.size(), at + 62));
            w.feed(chunk.data(), chunk.size());
        }
        EXPECT_TRUE(w.takeTaskStart());
    }
}

TEST_F(SimTasksRaw, QuestionBranchesOnTheAnswer) {
    device->kestrix().withFiles(
        [](sim::VirtualFileSystem& fs) { fs.writeFile("dump/ecu_backup.rom", {1}, 0); });
    // The file makes the script find an existing user ROM and ask about it. No more output comes
    // until an answer is written.
    ASSERT_TRUE(host->startTask("expose_user"));
    EXPECT_EQ("busy: UI_WAIT_SAVING_ROM\n", read());
    EXPECT_EQ("info: UI_INFO_USER_ROM_EXISTS\n", read());
    EXPECT_EQ("<silent>", read()) << "nothing before the answer";
    // Escape ends the task at once, with the finish mark as its own read. answers() logs the
    // answer and running() turns false.
    answer("\x1b");
    EXPECT_EQ("[RUNTASK_FINISH]", read());
    EXPECT_EQ((std::vector<std::string>{"\x1b"}), device->tasks().answers());
    EXPECT_FALSE(device->tasks().running());

    ASSERT_TRUE(host->startTask("expose_user"));
    EXPECT_EQ("busy: UI_WAIT_SAVING_ROM\n", read());
    EXPECT_EQ("info: UI_INFO_USER_ROM_EXISTS\n", read());
    // A newline goes on instead: the script reports the file name and success, then waits for one
    // more answer before it finishes.
    answer("\n");
    EXPECT_EQ("<busy: UI_INFO_FILENAME:ecu_backup.rom>\n", read());
    EXPECT_EQ("info: UI_INFO_EXPOSE_USER_SUCCESS\n", read());
    answer("\n");
    EXPECT_EQ("[RUNTASK_FINISH]", read());
}

TEST_F(SimTasksRaw, OwnScriptsCommandsBetweenAndRefusedStarts) {
    sim::TaskStep out;
    // The 5001 bytes of output arrive as two reads of kTransferSize each, then a read of the
    // remaining 5001 minus twice kTransferSize.
    out.text = std::string(5000, 'x') + "\n";
    sim::TaskStep finish;
    finish.kind = sim::TaskStep::Kind::Finish;
    device->tasks().setScript("mine", {out, finish});
    ASSERT_TRUE(host->startTask("mine"));
    EXPECT_EQ(sim::SimTaskRunner::kTransferSize, read().size());
    // A command while the task runs gets its own reply.
    std::string version;
    // A getVersion sent between two pieces gets its own reply and returns 0, and the task's next
    // piece still follows in order.
    EXPECT_EQ(0, host->getVersion(version));
    EXPECT_EQ(sim::SimTaskRunner::kTransferSize, read().size());
    EXPECT_EQ(5001 - 2 * sim::SimTaskRunner::kTransferSize, read().size());
    EXPECT_EQ("[RUNTASK_FINISH]", read());

    auto p = device->kestrix().profile();
    // Clearing bit 0x10 of the profile's features makes the device refuse the start. startTask
    // fails, nothing is sent, and started() still lists only the earlier start.
    p.features &= ~0x10u;
    device->kestrix().setProfile(p);
    EXPECT_FALSE(host->startTask("mine"));
    EXPECT_EQ("<silent>", read());
    EXPECT_EQ((std::vector<std::string>{"mine"}), device->tasks().started());
}

}  // namespace SimTasks_simtest
