// Large files through the simulated Kestrix with a host folder: sent and fetched byte
// for byte while the simulator holds no whole copy (before, a get cost it two copies of
// the file and a send three).
#include "sim/KestrixSimulation.h"
#include "sim/SimProfile.h"
#include "tests/support/TempDir.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads VmHWM, the process's peak resident size in KiB, from /proc/self/status; stol skips the
// spaces after the six-character tag and stops at the unit. Returns -1 if no such line is found.
long PeakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Same as PeakKiB but for VmRSS, the current resident size, which serves as the baseline before
// the transfers.
long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Compares in 1 MiB blocks and ends as soon as either stream fails. A shorter file gives a smaller
// gcount on its last read and so returns false. Two equal files end with a zero-byte read on both
// sides, and then both streams are false together.
bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
    }
    return !x && !y;
}

// Sends and fetches one file through a simulation backed by a real host folder, then checks the
// memory growth and that both the device copy and the fetched copy match the original.
TEST(LargeFiles, SendAndGetStreamThroughTheHostFolderInBoundedMemory) {
    // 96 MiB is three times the 32 MiB growth limit below, so holding even one whole copy would
    // break the limit.
    constexpr size_t kSize = 96u << 20;
    kxtest::TempDir temp;
    // Spool files go under the test's temp folder; the setting is reset to empty at the end.
    usb::SetSpoolFolder((temp / "spool").string());
    const std::string local = (temp / "big.bin").string();
    {
        std::ofstream out(local, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t at = 0; at < kSize; at += block.size()) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((at + i) * 2654435761u >> 13);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    sim::TransportOptions options;
    options.keepRequests = false;
    sim::KestrixSimulation simulation(*sim::BuiltInProfile("v3"), options);
    ASSERT_TRUE(simulation.kestrix().attachHostFolder((temp / "device").string()));
    usb::USBManagerHost host(simulation.factory());
    ASSERT_TRUE(host.connect());

    // Writing 5 resets VmHWM to the current resident size, so the later peak covers only the send
    // and get, not the file generation above.
    std::ofstream("/proc/self/clear_refs") << "5";  // peak from here
    const long before = ResidentKiB();
    ASSERT_TRUE(host.sendFile(local, "dump/big.bin"));
    ASSERT_TRUE(host.getFile((temp / "back.bin").string(), "dump/big.bin"));
    // Peak minus baseline, converted to whole MiB by integer division.
    const long growthMiB = (PeakKiB() - before) / 1024;
    EXPECT_LT(growthMiB, 32) << "the simulator held a whole copy of the file";
    EXPECT_TRUE(SameFiles(local, (temp / "device/dump/big.bin").string()));
    EXPECT_TRUE(SameFiles(local, (temp / "back.bin").string()));
    host.disconnect();
    usb::SetSpoolFolder("");
}

} // namespace
