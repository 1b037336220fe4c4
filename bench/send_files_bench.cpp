// Sending 100 maps of 1 MiB as the send worker does (the worker's whole run: device
// paths, status lines, one send-file operation per map) timed on the host alone: the
// simulated Kestrix answers one untimed run and its recorded replies answer the timed
// ones at no cost. Anchor: the same files read and framed into device packets by the
// packet framer alone.
#include "bench/support/NullDevice.h"
#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "kestrix_manager/manage/SendWorker.h"
#include "kestrix_manager/manage/PagePause.h"
#include "sim/KestrixSimulation.h"
#include "usb/PacketFramer.h"
#include "usb/USBManagerHost.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr size_t kMaps = 100;
constexpr size_t kMapSize = 1u << 20;

class Silent : public ManageReport {
public:
    void beginBusy(const std::string&, int) override {}
    void endBusy() override {}
    void progress(const std::string&, int) override {}
    void showCancel(bool) override {}
    void pageProgress(const std::string&, int) override {}
    void deviceFilesScanned() override {}
};

struct Maps100 {
    Maps100() {
        std::vector<char> bytes(kMapSize);
        for (size_t i = 0; i < kMaps; ++i) {
            for (size_t j = 0; j < bytes.size(); ++j)
                bytes[j] = static_cast<char>((j * 31 + i) % 251);
            paths.push_back(folder / ("map_" + std::to_string(i) + ".ptm"));
            std::ofstream(paths.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    kxbench::PageCacheFolder folder;
    std::vector<std::string> paths;
};

Maps100& Files() {
    static Maps100 files;
    return files;
}

void BM_SendWorker100Maps(benchmark::State& state) {
    auto& files = Files();
    SetPagePause([](std::chrono::milliseconds) {});
    auto recording = std::make_shared<kxbench::RecordingDevice::Shared>();
    sim::TransportOptions options;
    options.keepRequests = false;
    sim::KestrixSimulation simulation(*sim::BuiltInProfile("v3"), options);
    usb::USBManagerHost host(std::make_shared<kxbench::RecordingFactory>(simulation.factory(), recording));
    if (!host.connect()) {
        state.SkipWithError("no simulated device");
        return;
    }
    Silent report;
    recording->recording = true;
    const bool recorded = RunSendFiles(files.paths, host, report).sent == kMaps;
    recording->startReplay();
    if (!recorded)
        state.SkipWithError("the recorded send failed");
    for (auto _ : state)
        if (RunSendFiles(files.paths, host, report).sent != kMaps)
            state.SkipWithError("send failed");
    SetPagePause(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaps * kMapSize));
}
BENCHMARK(BM_SendWorker100Maps)->Unit(benchmark::kMillisecond);

// Each map read whole and framed as one data packet (header, payload, checksum).
void BM_FramerOnly100Maps(benchmark::State& state) {
    auto& files = Files();
    std::vector<uint8_t> data(kMapSize);
    std::vector<uint8_t> packet;
    usb::PacketFramer framer;
    for (auto _ : state)
        for (const auto& path : files.paths) {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            const size_t n = f ? std::fread(data.data(), 1, data.size(), f) : 0;
            if (f)
                std::fclose(f);
            framer.reset();
            framer.command = 0x23;
            if (n != kMapSize || !framer.buildFromMemory(data.data(), n, packet))
                state.SkipWithError("framing failed");
            benchmark::DoNotOptimize(packet.data());
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaps * kMapSize));
}
BENCHMARK(BM_FramerOnly100Maps)->Unit(benchmark::kMillisecond);

} // namespace

KX_BENCH_RATIO("send worker, 100 maps of 1 MiB vs the packet framer alone", "BM_SendWorker100Maps",
               "BM_FramerOnly100Maps", 0.8);
