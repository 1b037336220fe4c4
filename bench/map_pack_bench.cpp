// Unpacking a 50 MB map pack of 200 maps against GNU tar extracting the same pack.
#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "maps/MapPack.h"
#include "sim/MapPackWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int kMaps = 200;
constexpr size_t kMapBytes = 250 * 1024;

// The pack and both unpacked trees lie in memory: on disk, the write-back that other
// programs drive decided the time of whichever side met it.
struct Fixture {
    kxbench::PageCacheFolder folder;
    fs::path dir = folder.path();
    std::string pack;
    size_t bytes = 0;
    Fixture() {
        sim::MapPackWriter w;
        std::string data(kMapBytes, '\0');
        for (int m = 0; m < kMaps; ++m) {
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<char>(i * 31 + m);
            w.File("maps/vehicle_" + std::to_string(m % 10) + "/stage_" + std::to_string(m) + ".ptm", data);
        }
        const std::string archive = w.Finish();
        bytes = archive.size();
        pack = (dir / "pack.ptp").string();
        std::ofstream(pack, std::ios::binary).write(archive.data(), archive.size());
    }
};

const Fixture& Pack() {
    static const Fixture f;
    return f;
}

void BM_UntarMapPack(benchmark::State& state) {
    const Fixture& f = Pack();
    const std::string out = (f.dir / "ours").string();
    for (auto _ : state) {
        std::vector<std::string> list{f.pack};
        if (!Maps::UntarMapPack(list, 0, out) || list.size() != kMaps + 1)
            state.SkipWithError("pack did not unpack");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}
BENCHMARK(BM_UntarMapPack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);

void BM_GnuTarExtract(benchmark::State& state) {
    const Fixture& f = Pack();
    const fs::path out = f.dir / "tar";
    const std::string cmd = "tar -xf " + f.pack + " -C " + out.string();
    for (auto _ : state) {
        fs::create_directories(out);
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("tar failed");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}
BENCHMARK(BM_GnuTarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);

// An unpack takes tens of milliseconds: each side runs at least 0.2 s a time, once on
// each core in turn (tar, started from the bench, runs on the bench's core).
KX_BENCH_EACH_CORE("BM_UntarMapPack|BM_GnuTarExtract");
// At most twice GNU tar's time: at least half its throughput.
KX_BENCH_RATIO("UntarMapPack of a 50 MB pack of 200 maps vs GNU tar -xf", "BM_UntarMapPack",
               "BM_GnuTarExtract", 0.5);

} // namespace
