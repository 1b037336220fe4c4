// The transport against the simulated Kestrix: sending 64 MiB from memory, receiving a
// 256 MiB large reply (plain and enciphered) to a file, and six time-outs with a short
// transfer time-out. Host-side time is the wall time less the time the simulated
// device spent in its own code, so the ratios measure the host alone.
#include "bench/support/Ratio.h"
#include "Util/ProductData.h"
#include "sim/SimUSBDevice.h"
#include "sim/TransportDevice.h"
#include "tests/support/TempDir.h"
#include "usb/CommandChannel.h"
#include "usb/SpoolFile.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSendSize = 64u << 20;
constexpr uint64_t kReceiveSize = 256ull << 20;

struct Link {
    explicit Link(bool checkRequests) {
        sim::TransportOptions o;
        o.numConfigurations = 4;  // high-speed: 512-byte packets
        o.checkRequests = checkRequests;
        device = std::make_shared<sim::TransportDevice>(o);
        auto comm = std::make_unique<usb::USBCommunicator>(std::make_shared<sim::SimBackendFactory>(device));
        if (comm->open(product::VendorId(), product::ProductIds().front()) != 0)
            std::abort();
        channel.setCommunicator(std::move(comm));
    }
    std::shared_ptr<sim::TransportDevice> device;
    usb::CommandChannel channel;
};

const std::vector<uint8_t>& sendData() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSendSize);
        sim::FillPattern(0, d.data(), d.size());
        return d;
    }();
    return data;
}

// Peak resident memory since the last reset, and the resident memory now (KiB).
long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_SendPlain64MiB(benchmark::State& state) {
    Link link(false);
    const auto& data = sendData();
    std::vector<uint8_t> reply;
    for (auto _ : state) {
        const auto busy0 = link.device->busyTime();
        const auto t0 = Clock::now();
        if (link.channel.sendMemory(data.data(), data.size(), 0x23, false) != 0 ||
            link.channel.receiveBytes(reply, 1) != 0)
            state.SkipWithError("send failed");
        const auto wall = Clock::now() - t0;
        const auto sim = link.device->busyTime() - busy0;
        state.SetIterationTime(std::chrono::duration<double>(wall - sim).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SendPlain64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyCrc32_64MiB(benchmark::State& state) {
    const auto& data = sendData();
    std::vector<uint8_t> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        uLong c = crc32(0L, copy.data(), static_cast<uInt>(copy.size()));
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MemcpyCrc32_64MiB)->Unit(benchmark::kMillisecond);

void receiveLarge(benchmark::State& state, bool enciphered) {
    kxtest::TempDir dir;
    usb::SetSpoolFolder((dir.path() / "temp").string());
    Link link(false);
    const std::string local = (dir.path() / "received.bin").string();
    double growthMiB = 0;
    for (auto _ : state) {
        ::unlink(local.c_str());
        link.device->pushReply(sim::ReplySpec::Large(kReceiveSize, enciphered));
        resetPeak();
        const long before = statusKiB("VmRSS:");
        const auto busy0 = link.device->busyTime();
        const auto t0 = Clock::now();
        if (!link.channel.receiveFile(local, 0x21))
            state.SkipWithError("receive failed");
        const auto wall = Clock::now() - t0;
        const auto sim = link.device->busyTime() - busy0;
        growthMiB = std::max(growthMiB, (statusKiB("VmHWM:") - before) / 1024.0);
        state.SetIterationTime(std::chrono::duration<double>(wall - sim).count());
    }
    state.counters["peak_rss_growth_MiB"] = growthMiB;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReceiveSize));
    ::unlink(local.c_str());
    usb::SetSpoolFolder("");
}

void BM_ReceiveLargePlain256MiB(benchmark::State& state) { receiveLarge(state, false); }
BENCHMARK(BM_ReceiveLargePlain256MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReceiveLargeEnciphered256MiB(benchmark::State& state) { receiveLarge(state, true); }
BENCHMARK(BM_ReceiveLargeEnciphered256MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same bytes written to the same disk in the host's batch size.
void BM_WriteSameBytes256MiB(benchmark::State& state) {
    kxtest::TempDir dir;
    const std::string path = (dir.path() / "anchor.bin").string();
    std::vector<uint8_t> batch(usb::USBCommunicator::kSpoolBatch);
    sim::FillPattern(0, batch.data(), batch.size());
    for (auto _ : state) {
        ::unlink(path.c_str());  // a new file each time, as the received file is
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (uint64_t done = 0; done < kReceiveSize; done += batch.size())
            if (::write(fd, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size()))
                state.SkipWithError("write failed");
        ::close(fd);
    }
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReceiveSize));
}
BENCHMARK(BM_WriteSameBytes256MiB)->Unit(benchmark::kMillisecond);

// Six time-outs of 20 ms: the receive fails in about 120 ms and never hangs.
void BM_SixTimeouts20ms(benchmark::State& state) {
    sim::TransportOptions o;
    o.realTimeouts = true;
    auto device = std::make_shared<sim::TransportDevice>(o);
    usb::USBCommunicator comm(std::make_shared<sim::SimBackendFactory>(device));
    comm.open(product::VendorId(), product::ProductIds().front());
    comm.setTimeoutMs(20);
    usb::SpoolFile spool;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (comm.receive(spool, out) != -116)
            state.SkipWithError("expected a time-out");
    }
}
BENCHMARK(BM_SixTimeouts20ms)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

KX_BENCH_RATIO("send 64 MiB from memory, plain (host side)", "BM_SendPlain64MiB", "BM_MemcpyCrc32_64MiB", 0.5);
KX_BENCH_RATIO("receive 256 MiB large reply to a file, plain", "BM_ReceiveLargePlain256MiB",
               "BM_WriteSameBytes256MiB", 0.5);
KX_BENCH_RATIO("receive 256 MiB large reply to a file, enciphered", "BM_ReceiveLargeEnciphered256MiB",
               "BM_WriteSameBytes256MiB", 0.5);
