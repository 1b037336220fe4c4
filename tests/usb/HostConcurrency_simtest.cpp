// Several threads on one device interface. Packets of different operations never mix
// (the simulated device checks that every request arrives whole, with its trailer), and a
// disconnect racing the operations that take no device mutex neither crashes nor races
// (this file also runs under ThreadSanitizer, scripts/ci-tsan.sh).
#include "tests/usb/HostSim.h"
#include "usb/PacketFramer.h"
#include "usb/records/FileInfo2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using kxtest::HostSimTest;
using kxtest::QuickProfile;
using kxtest::ToBytes;

class HostConcurrency : public HostSimTest {};

TEST_F(HostConcurrency, OperationsFromFourThreadsNeverInterleave) {
    auto profile = QuickProfile("v3");
    profile.rawDataBootsUpdater = false;  // raw data must not send the device away here
    connectDevice(profile);
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    auto worker = [&](int id) {
        const std::string path = "maps/t" + std::to_string(id) + ".ptm";
        std::vector<uint8_t> data(3000 + id * 1000, static_cast<uint8_t>('a' + id));
        for (int i = 0; i < kRounds; ++i) {
            std::string version;
            std::vector<update::FileInfo2> list;
            int status = 0;
            bool ok = host->sendFileFromMemory(path, data.data(), data.size()) &&
                      host->getVersion(version) == 0 && host->listDirectory("maps", list) &&
                      host->getStatus(status) && host->sendData(data.data(), 100) &&
                      host->command29() && host->setTransferMode(i % 2 ? 1 : 2);
            std::vector<uint8_t> back;
            ok = ok && host->getFileWithProgress(path, [&](const uint8_t* p, size_t n) {
                back.assign(p, p + n);
            });
            if (!ok || back != data)
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back(worker, id);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(simulation->transport().violations().empty());
    for (const auto& r : kx().requests())
        EXPECT_FALSE(r.malformed);
}

TEST_F(HostConcurrency, DisconnectRacingUnlockedOperationsIsSafe) {
    connectDevice();
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::atomic<int> rawReads{0};

    // A whole request packet, as a task answer would be written outside the protocol.
    usb::PacketFramer framer;
    framer.reset();
    framer.command = 0x04;
    std::vector<uint8_t> packet;
    framer.buildFromBytes({}, packet);

    std::thread cycler([&] {
        while (!stop) {
            host->disconnect();
            host->connect();
            ++cycles;
        }
    });
    std::thread poller([&] {
        while (!stop) {
            (void)host->isConnected();
            (void)host->getProductId();
        }
    });
    std::thread raw([&] {
        uint8_t buffer[64];
        while (!stop) {
            host->writeRaw(packet.data(), static_cast<int>(packet.size()));
            if (host->readRaw(buffer, sizeof buffer) > 0)
                ++rawReads;
        }
    });
    std::thread mode([&] {
        int i = 0;
        while (!stop)
            host->setTransferMode(++i % 2 ? 1 : 2);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until && cycles < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto* t : {&cycler, &poller, &raw, &mode})
        t->join();
    EXPECT_GT(cycles.load(), 10);

    // Still a working device afterwards.
    host->disconnect();
    ASSERT_TRUE(host->connect());
    std::string version;
    EXPECT_EQ(host->getVersion(version), 0);
}

} // namespace
