// The device interface against the simulated Kestrix: sendFile and getFile of 64 MiB
// (host-side time: the wall time less the time the simulated device spent in its own
// code), a listing of 10,000 entries, and the round trip of one operation to the
// simulated device over its Unix socket (median and 99th percentile).
#include "bench/support/Ratio.h"
#include "sim/KestrixSimulation.h"
#include "sim/SocketServer.h"
#include "tests/support/TempDir.h"
#include "usb/SimSocketDevice.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"
#include "usb/records/FileInfo2.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 64u << 20;

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i % 251 ^ i >> 16);
    return v;
}

struct Bench {
    Bench() {
        usb::SetSpoolFolder((temp.path() / "spool").string());
        auto profile = *sim::BuiltInProfile("v3");  // 512-byte packets
        sim::TransportOptions options;
        options.keepRequests = false;  // no 64 MiB copy kept per iteration
        simulation = std::make_unique<sim::KestrixSimulation>(profile, options);
        host = std::make_unique<usb::USBManagerHost>(simulation->factory());
        if (!host->connect())
            std::abort();
    }
    ~Bench() {
        host.reset();
        usb::SetSpoolFolder("");
    }
    double deviceSeconds() const {
        return std::chrono::duration<double>(simulation->transport().busyTime()).count();
    }

    kxtest::TempDir temp;
    std::unique_ptr<sim::KestrixSimulation> simulation;
    std::unique_ptr<usb::USBManagerHost> host;
};

void BM_MemcpyCrc32_64MiB(benchmark::State& state) {
    const auto src = Pattern(kFileSize);
    std::vector<uint8_t> dst(kFileSize);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(crc32(0, dst.data(), static_cast<uInt>(dst.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_MemcpyCrc32_64MiB)->Unit(benchmark::kMillisecond);

void BM_SendFile64MiB(benchmark::State& state) {
    Bench b;
    const auto data = Pattern(kFileSize);
    const auto local = b.temp.write("big.bin", std::string(data.begin(), data.end())).string();
    for (auto _ : state) {
        const double device0 = b.deviceSeconds();
        const auto t0 = Clock::now();
        if (!b.host->sendFile(local, "dump/big.bin"))
            state.SkipWithError("sendFile failed");
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall - (b.deviceSeconds() - device0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SendFile64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetFile64MiB(benchmark::State& state) {
    Bench b;
    b.simulation->kestrix().withFiles(
        [](sim::VirtualFileSystem& fs) { fs.writeFile("dump/big.bin", Pattern(kFileSize), 0); });
    const std::string out = (b.temp / "back.bin").string();
    for (auto _ : state) {
        const double device0 = b.deviceSeconds();
        const auto t0 = Clock::now();
        if (!b.host->getFile(out, "dump/big.bin"))
            state.SkipWithError("getFile failed");
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall - (b.deviceSeconds() - device0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_GetFile64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListDirectory10k(benchmark::State& state) {
    Bench b;
    b.simulation->kestrix().withFiles([](sim::VirtualFileSystem& fs) {
        for (int i = 0; i < 10000; ++i)
            fs.writeFile("datalog/log-" + std::to_string(100000 + i) + ".csv", {}, 0);
    });
    std::vector<update::FileInfo2> list;
    for (auto _ : state) {
        if (!b.host->listDirectory("datalog", list) || list.size() != 10000)
            state.SkipWithError("listDirectory failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}
BENCHMARK(BM_ListDirectory10k)->Unit(benchmark::kMillisecond);

// One getStatus to the simulated device served over its socket (as the kxsim process
// serves it), per iteration; the median and the 99th percentile in microseconds.
void BM_SocketRoundTrip(benchmark::State& state) {
    kxtest::TempDir temp;
    auto profile = *sim::BuiltInProfile("v3");
    sim::KestrixSimulation simulation(profile);
    sim::SocketServer server(simulation);
    const std::string path = (temp / "kx.sock").string();
    if (!server.listen(path)) {
        state.SkipWithError("listen failed");
        return;
    }
    std::thread serving([&] { server.run(); });
    {
        usb::USBManagerHost host(usb::SimSocketBackendFactory(path));
        if (!host.connect()) {
            state.SkipWithError("connect failed");
        } else {
            std::vector<double> micros;
            int status = 0;
            for (auto _ : state) {
                const auto t0 = Clock::now();
                if (!host.getStatus(status))
                    state.SkipWithError("getStatus failed");
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            std::sort(micros.begin(), micros.end());
            if (!micros.empty()) {
                state.counters["median_us"] = micros[micros.size() / 2];
                state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
            }
        }
    }
    server.stop();
    serving.join();
}
BENCHMARK(BM_SocketRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

KX_BENCH_RATIO("sendFile 64 MiB vs memcpy+crc32", "BM_SendFile64MiB", "BM_MemcpyCrc32_64MiB", 0.5);
KX_BENCH_RATIO("getFile 64 MiB vs memcpy+crc32", "BM_GetFile64MiB", "BM_MemcpyCrc32_64MiB", 0.5);
