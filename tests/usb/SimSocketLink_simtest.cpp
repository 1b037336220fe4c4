// The socket link reads ahead and batches writes; the program must still see exactly the
// transfers the device itself gives. Each case runs one script of USB calls against two
// identical simulated devices, one reached directly and one through the socket server,
// and compares every result and every byte.
#include "Util/ProductData.h"
#include "sim/SocketServer.h"
#include "tests/support/TempDir.h"
#include "tests/usb/SimLink.h"
#include "usb/SimSocketDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

constexpr int kGone = -5;

struct Twin {
    explicit Twin(const std::string& socketPath = {}) : simulation(*sim::BuiltInProfile("v3")) {
        simulation.transport().setViolationHandler(
            [](const std::string& what) { ADD_FAILURE() << "host broke a rule: " << what; });
        if (socketPath.empty()) {
            device = simulation.factory()->makeFirst();
            return;
        }
        server = std::make_unique<sim::SocketServer>(simulation);
        std::string error;
        EXPECT_TRUE(server->listen(socketPath, &error)) << error;
        thread = std::thread([this] { server->run(); });
        device = usb::SimSocketBackendFactory(socketPath)->makeFirst();
    }
    ~Twin() {
        device.reset();
        if (server) {
            server->stop();
            thread.join();
        }
    }
    bool open() {
        return device->open(product::VendorId(), simulation.kestrix().productId());
    }

    sim::KestrixSimulation simulation;
    std::unique_ptr<sim::SocketServer> server;
    std::thread thread;
    std::unique_ptr<usb::VrexUSBDevice> device;
};

// What the program saw of one call.
struct Seen {
    int result;
    std::vector<uint8_t> bytes;
    bool operator==(const Seen& o) const { return result == o.result && bytes == o.bytes; }
};

class SimSocketLink : public ::testing::Test {
protected:
    SimSocketLink() : direct(), linked((temp / "kx.sock").string()) {}

    // Runs `script` on both devices; it records what each call gave.
    void both(const std::function<void(Twin&, std::vector<Seen>&)>& script) {
        std::vector<Seen> a, b;
        script(direct, a);
        script(linked, b);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(a[i] == b[i]) << "call " << i << ": device " << a[i].result << " ("
                                      << a[i].bytes.size() << " bytes), link " << b[i].result
                                      << " (" << b[i].bytes.size() << " bytes)";
    }

    kxtest::TempDir temp;
    Twin direct;
    Twin linked;
};

// The host's pieces of one request, as its communicator writes them: a piece the device
// took in part goes on from where it stopped; six failures end the request.
void WriteRequest(Twin& t, const std::vector<uint8_t>& packet, std::vector<Seen>& seen) {
    const size_t piece = static_cast<size_t>(t.device->maxPacketSize());
    size_t done = 0, last = 0;
    for (int failures = 0; done < packet.size() && failures < 6;) {
        last = std::min(piece, packet.size() - done);
        const int rc = t.device->bulkWrite(packet.data() + done, static_cast<int>(last), 1000);
        seen.push_back({rc, {}});
        if (rc == kGone)
            return;
        if (rc <= 0)
            ++failures;
        else
            done += std::min(static_cast<size_t>(rc), last);
    }
    if (done == packet.size() && last == piece)
        seen.push_back({t.device->bulkWrite(packet.data(), 0, 1000), {}});
}

// Reads at awkward sizes until the device has fallen silent a few times.
void ReadAll(Twin& t, std::vector<Seen>& seen) {
    static const int kSizes[] = {2041, 7, 1, 2048, 4096, 3, 2035, 64, 0, 5000, 2047, 62};
    int silent = 0;
    for (size_t i = 0; silent < 3 && i < 100000; ++i) {
        std::vector<uint8_t> buffer(static_cast<size_t>(kSizes[i % std::size(kSizes)]));
        const int r = t.device->bulkRead(buffer.data(), static_cast<int>(buffer.size()), 1000);
        buffer.resize(r > 0 ? static_cast<size_t>(r) : 0);
        seen.push_back({r, std::move(buffer)});
        if (r > 0)
            silent = 0;
        else if (kSizes[i % std::size(kSizes)] > 0)
            ++silent;
        if (r == kGone)
            break;
    }
}

struct Case {
    const char* name;
    std::function<void(sim::TransportDevice&)> arrange;  // before the request
};

TEST_F(SimSocketLink, ProgramSeesTheDevicesOwnTransfersFaultsIncluded) {
    auto large = [](uint64_t size) {
        sim::ReplySpec r;
        r.command = 0x08;
        r.generatedSize = size;
        return r;
    };
    const Case cases[] = {
        {"a large plain reply", [&](sim::TransportDevice& d) { d.pushReply(large(300001)); }},
        {"a large framed reply",
         [&](sim::TransportDevice& d) {
             auto r = large(20000);
             r.framed = true;
             d.pushReply(r);
         }},
        {"a cut-off reply that then gives empty reads",
         [&](sim::TransportDevice& d) {
             auto r = large(100000);
             r.truncateAfter = 50001;
             r.afterReply = sim::ReplySpec::Stall::Empty;
             d.pushReply(r);
         }},
        {"read faults queued before the request",
         [&](sim::TransportDevice& d) {
             d.pushReply(large(200000));
             d.pushReadFault({sim::ReadFault::Kind::Timeout}, 2, 5);
             d.pushReadFault({sim::ReadFault::Kind::Unmarked}, 1, 40);
             d.pushReadFault({sim::ReadFault::Kind::Empty}, 1, 41);
         }},
        {"the device leaving mid-reply", [&](sim::TransportDevice& d) {
             d.pushReply(large(200000));
             d.pushReadFault({sim::ReadFault::Kind::Gone}, 1, 70);
         }},
    };
    ASSERT_TRUE(direct.open());
    ASSERT_TRUE(linked.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        both([&](Twin& t, std::vector<Seen>& seen) {
            c.arrange(t.simulation.transport());
            WriteRequest(t, kxtest::HostPacket(0x07, kxtest::Pattern(5000)), seen);
            ReadAll(t, seen);
        });
    }
}

TEST_F(SimSocketLink, WritesTakenOnCreditMatchTheDevicesOwnAnswers) {
    const std::vector<uint8_t> big = kxtest::HostPacket(0x07, kxtest::Pattern(300000));
    const std::vector<uint8_t> small = kxtest::HostPacket(0x07, kxtest::Pattern(100));
    const Case cases[] = {
        {"writes the device takes whole", [](sim::TransportDevice&) {}},
        {"a short write", [](sim::TransportDevice& d) { d.pushWriteFault({sim::WriteFault::Kind::Short}); }},
        {"a failed write",
         [](sim::TransportDevice& d) { d.pushWriteFault({sim::WriteFault::Kind::Fail, -7}, 2); }},
        {"the device leaving on a write",
         [](sim::TransportDevice& d) { d.pushWriteFault({sim::WriteFault::Kind::Gone}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        both([&](Twin& t, std::vector<Seen>& seen) {
            ASSERT_TRUE(t.open() || !t.simulation.transport().present());
            // A request answered first, so the next one starts on whatever credit it left.
            WriteRequest(t, small, seen);
            ReadAll(t, seen);
            c.arrange(t.simulation.transport());
            WriteRequest(t, big, seen);
            ReadAll(t, seen);
            t.device->close(false);
        });
        EXPECT_EQ(direct.simulation.transport().bytesWritten(), linked.simulation.transport().bytesWritten());
        EXPECT_EQ(direct.simulation.transport().violations(), linked.simulation.transport().violations());
        direct.simulation.plugIn();
        linked.simulation.plugIn();
    }
}

// Held transfers and posted writes end where the link does: the program gets the bytes the
// device had sent, then the device gone, never a made-up success after it.
TEST_F(SimSocketLink, DeviceVanishingMidStreamShowsAsGone) {
    ASSERT_TRUE(linked.open());
    sim::ReplySpec reply;
    reply.command = 0x08;
    reply.generatedSize = 400000;
    linked.simulation.transport().pushReply(reply);
    std::vector<Seen> seen;
    WriteRequest(linked, kxtest::HostPacket(0x07, kxtest::Pattern(10)), seen);
    std::vector<uint8_t> buffer(2048);
    ASSERT_EQ(linked.device->bulkRead(buffer.data(), 2048, 1000), 2048);
    linked.simulation.unplug();  // the cable pulled while transfers are read ahead
    uint64_t got = 2048;
    int r;
    while ((r = linked.device->bulkRead(buffer.data(), 2048, 1000)) > 0) {
        std::vector<uint8_t> expected(static_cast<size_t>(r));
        sim::FillPattern(got - 7, expected.data(), expected.size());
        ASSERT_EQ(buffer, expected) << "at " << got;
        got += static_cast<uint64_t>(r);
    }
    EXPECT_EQ(r, kGone);
    EXPECT_LT(got, 400000u);
    EXPECT_EQ(linked.device->bulkWrite(buffer.data(), 64, 1000), kGone);

    // Writes posted on credit when the device leaves: the call that sends them says so.
    linked.simulation.plugIn();
    ASSERT_TRUE(linked.open());
    WriteRequest(linked, kxtest::HostPacket(0x04, {}), seen);
    ASSERT_GT(linked.device->bulkRead(buffer.data(), 2048, 1000), 0);
    const auto packet = kxtest::HostPacket(0x07, kxtest::Pattern(4000));
    ASSERT_EQ(linked.device->bulkWrite(packet.data(), 64, 1000), 64);
    ASSERT_EQ(linked.device->bulkWrite(packet.data() + 64, 64, 1000), 64);  // on credit
    linked.simulation.unplug();
    EXPECT_EQ(linked.device->bulkRead(buffer.data(), 2048, 1000), kGone);
    EXPECT_EQ(linked.device->bulkWrite(packet.data() + 128, 64, 1000), kGone);
}

} // namespace
