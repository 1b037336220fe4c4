// The device interface: sendFile and getFile of 64 MiB timed on the host alone (the
// simulated Kestrix answers one untimed run, and its recorded replies answer the
// timed ones at no cost), a listing of 10,000 entries, and the round trip of one
// operation to the simulated device over its Unix socket (median and 99th
// percentile).
#include "bench/support/Anchors.h"
#include "bench/support/NullDevice.h"
#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "pkg/CRC32Checksummer.h"
#include "sim/KestrixSimulation.h"
#include "sim/SocketServer.h"
#include "tests/support/TempDir.h"
#include "usb/SimSocketDevice.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"
#include "usb/records/FileInfo2.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>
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
        usb::SetSpoolFolder(temp / "spool");
        auto profile = *sim::BuiltInProfile("v3");  // 512-byte packets
        sim::TransportOptions options;
        options.keepRequests = false;  // no 64 MiB copy kept per iteration
        simulation = std::make_unique<sim::KestrixSimulation>(profile, options);
        host = std::make_unique<usb::USBManagerHost>(
            std::make_shared<kxbench::RecordingFactory>(simulation->factory(), recording));
        if (!host->connect())
            std::abort();
    }
    ~Bench() {
        host.reset();
        usb::SetSpoolFolder("");
    }
    // Runs `op` once against the simulated device, recording its replies; from then on
    // the recording answers. False when that run failed.
    template <class Op>
    bool record(Op op) {
        recording->replies->packets.clear();
        recording->current.clear();
        recording->recording = true;
        const bool ok = op();
        recording->startReplay();
        return ok;
    }

    kxbench::PageCacheFolder temp;
    std::shared_ptr<kxbench::RecordingDevice::Shared> recording = std::make_shared<kxbench::RecordingDevice::Shared>();
    std::unique_ptr<sim::KestrixSimulation> simulation;
    std::unique_ptr<usb::USBManagerHost> host;
};

// The cases below are built once per process and kept: every side runs once on each
// core in turn, and a fresh 64 MiB file and recorded run per call would cost more than
// the measurement. The send and its anchor read the very same file.
const std::string& SourceFile() {
    static kxbench::PageCacheFolder temp;
    static const std::string path = [] {
        const std::string p = temp / "big.bin";
        const auto data = Pattern(kFileSize);
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return p;
    }();
    return path;
}

// The least a send streamed from the same file does (bench/support/Anchors.h).
void BM_ReadCrcFile64MiB(benchmark::State& state) {
    const std::string& local = SourceFile();
    if (!kxbench::ReadCrcFile(local))
        state.SkipWithError("read failed");
    for (auto _ : state)
        if (!kxbench::ReadCrcFile(local))
            state.SkipWithError("read failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
// The 64 MiB sides run at least 0.1 s a time, on each core in turn: one or two runs
// of tens of milliseconds caught one moment of a shared machine.
BENCHMARK(BM_ReadCrcFile64MiB)->Unit(benchmark::kMillisecond)->MinTime(0.1);

// The least a receive of the same bytes into a file does (bench/support/Anchors.h).
struct CopyCase {
    CopyCase() { replies->packets.push_back(kxbench::NullReplies::Encode(sim::ReplySpec::Large(kFileSize, false))); }
    kxbench::PageCacheFolder temp;
    std::shared_ptr<kxbench::NullReplies> replies = std::make_shared<kxbench::NullReplies>();
};

void BM_CopyCrcToFile64MiB(benchmark::State& state) {
    static CopyCase c;
    usb::SetSpoolFolder(c.temp / "spool");
    kxbench::NullDevice device(c.replies);
    const uint64_t packetSize = c.replies->packets.front()->size();
    const std::string local = c.temp / "anchor.bin";
    if (!kxbench::CopyCrcToFile(device, packetSize, local))
        state.SkipWithError("write failed");
    ::unlink(local.c_str());
    for (auto _ : state) {
        if (!kxbench::CopyCrcToFile(device, packetSize, local))
            state.SkipWithError("write failed");
        state.PauseTiming();
        ::unlink(local.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    usb::SetSpoolFolder("");
}
BENCHMARK(BM_CopyCrcToFile64MiB)->Unit(benchmark::kMillisecond)->MinTime(0.1);

struct SendCase {
    SendCase() { ok = b.record(once()); }
    std::function<bool()> once() {
        return [this] { return b.host->sendFile(SourceFile(), "dump/big.bin"); };
    }
    Bench b;
    bool ok = false;
};

void BM_SendFile64MiB(benchmark::State& state) {
    static SendCase c;
    usb::SetSpoolFolder(c.b.temp / "spool");
    const auto once = c.once();
    if (!c.ok)
        state.SkipWithError("sendFile failed");
    for (auto _ : state)
        if (!once())
            state.SkipWithError("sendFile failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SendFile64MiB)->Unit(benchmark::kMillisecond)->MinTime(0.1);

struct GetCase {
    GetCase() {
        b.simulation->kestrix().withFiles(
            [](sim::VirtualFileSystem& fs) { fs.writeFile("dump/big.bin", Pattern(kFileSize), 0); });
        ok = b.record(once());
        ::unlink(out.c_str());
    }
    std::function<bool()> once() {
        return [this] { return b.host->getFile(out, "dump/big.bin"); };
    }
    Bench b;
    const std::string out = b.temp / "back.bin";
    bool ok = false;
};

void BM_GetFile64MiB(benchmark::State& state) {
    static GetCase c;
    usb::SetSpoolFolder(c.b.temp / "spool");
    const auto once = c.once();
    if (!c.ok)
        state.SkipWithError("getFile failed");
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("getFile failed");
        state.PauseTiming();
        ::unlink(c.out.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_GetFile64MiB)->Unit(benchmark::kMillisecond)->MinTime(0.1);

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

// The host sides and their anchors run on one thread against a device that costs
// nothing: each runs on each core in turn (0.1 s a core).
KX_BENCH_EACH_CORE("BM_(ReadCrcFile|CopyCrcToFile|SendFile|GetFile)64MiB");
KX_BENCH_RATIO("sendFile 64 MiB (host side) vs reading+crc of the file", "BM_SendFile64MiB", "BM_ReadCrcFile64MiB", 0.5);
KX_BENCH_RATIO("getFile 64 MiB (host side) vs copy+crc into a file", "BM_GetFile64MiB", "BM_CopyCrcToFile64MiB", 0.7);
