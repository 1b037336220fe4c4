// The map list's reload as it grows with the map folder: a reload after half the maps
// vanished at 1,000, 3,000, 10,000 and 30,000 maps, each size's time per map against
// the time per map at 1,000; and a rescan of 10,000 maps after one changed against a
// full scan of the same folder (a full scan reads every byte for the digests, a rescan
// only the changed file).
#include "kestrix_manager/manage/MapDetailsLoader.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"

#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The files were all written a moment ago: the scans take their stamps as settled at
// once, as they would for files of a real folder, which are older than the settle time.
const manage::MapScanHooks kSettled{{}, {}, 0};

// `maps` maps, a hundred to a folder, all read once; then every other one removed. The
// catalog of the first load is what each reload starts from.
struct HalfRemovedFolder {
    kxbench::PageCacheFolder dir;
    manage::MapCatalog loaded;
    manage::MapDetailsRun Run() const {
        manage::MapDetailsRun run{dir.path().string(), false, {}};
        run.settleNs = kSettled.settleNs;
        return run;
    }
    explicit HalfRemovedFolder(int maps) {
        const std::string bytes = kxtest::MapBytes("Stage 1 for 93 octane", "Subaru WRX", "Tuning shop", 2.0f);
        std::vector<std::string> files;
        for (int i = 0; i < maps; ++i) {
            const std::string folder = dir / ("vehicle" + std::to_string(i / 100));
            std::filesystem::create_directories(folder);
            files.push_back(folder + "/map" + std::to_string(i) + ".ptm");
            WriteFile(files.back(), bytes);
        }
        kxtest::RecordingMapReport report;
        manage::LoadMapDetails(loaded, Run(), report, {});
        if (loaded.entries.size() != static_cast<size_t>(maps))
            std::abort();
        for (int i = 0; i < maps; i += 2)
            std::filesystem::remove(files[static_cast<size_t>(i)]);
    }
};

HalfRemovedFolder& HalfRemoved(int maps) {
    static std::map<int, std::unique_ptr<HalfRemovedFolder>> folders;
    auto& folder = folders[maps];
    if (!folder)
        folder = std::make_unique<HalfRemovedFolder>(maps);
    return *folder;
}

// The worker's run from the catalog of the first load: the scan finds half the maps
// unchanged, the walk drops the other half.
void BM_MapReloadHalfRemoved(benchmark::State& state) {
    const int maps = static_cast<int>(state.range(0));
    HalfRemovedFolder& folder = HalfRemoved(maps);
    kxtest::RecordingMapReport report;
    for (auto _ : state) {
        manage::MapCatalog catalog = folder.loaded;
        const auto start = Clock::now();
        manage::LoadMapDetails(catalog, folder.Run(), report, {});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        report.clear();
        if (catalog.entries.size() != static_cast<size_t>(maps / 2)) {
            state.SkipWithError("the reload kept vanished maps");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * maps);
}

constexpr int kScanMaps = 10000;
constexpr std::size_t kScanMapBytes = 64 * 1024;

// 10,000 maps of 64 KiB, a hundred to a folder.
struct ScanFolder {
    kxbench::PageCacheFolder dir;
    std::vector<std::string> files;
    ScanFolder() {
        std::string data(kScanMapBytes, '\0');
        std::uint32_t x = 11;
        for (int i = 0; i < kScanMaps; ++i) {
            // Each map its own bytes, as the digests of a real folder differ.
            for (size_t k = 0; k < data.size(); k += 64) {
                x = x * 1103515245u + 12345u;
                data[k] = static_cast<char>(x >> 24);
            }
            const std::string folder = dir / ("vehicle" + std::to_string(i / 100));
            std::filesystem::create_directories(folder);
            files.push_back(folder + "/map" + std::to_string(i) + ".ptm");
            WriteFile(files.back(), data);
        }
    }
};

ScanFolder& Scanned() {
    static ScanFolder folder;
    return folder;
}

void BM_FullScan10000Maps(benchmark::State& state) {
    const std::string root = Scanned().dir.path().string();
    for (auto _ : state) {
        manage::MapCatalog catalog;
        if (manage::ScanMapFolder(catalog, root, kSettled) != kScanMaps)
            state.SkipWithError("scan missed maps");
        benchmark::DoNotOptimize(catalog.entries.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kScanMaps);
}

// Before each rescan one map gets other bytes of the same size.
void BM_RescanOneChanged10000Maps(benchmark::State& state) {
    ScanFolder& folder = Scanned();
    const std::string root = folder.dir.path().string();
    manage::MapCatalog catalog;
    manage::ScanMapFolder(catalog, root, kSettled);
    // Every change of the run gives other bytes than the file had.
    static std::uint32_t turn = 0;
    std::string bytes(kScanMapBytes, 'c');
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(bytes.data(), &turn, sizeof turn);
        const std::string& changed = folder.files[turn++ * 7919u % folder.files.size()];
        WriteFile(changed, bytes);
        const std::string before = catalog.entries[catalog.pathIndex.at(changed)].digest;
        state.ResumeTiming();
        if (manage::ScanMapFolder(catalog, root, kSettled) != kScanMaps)
            state.SkipWithError("rescan missed maps");
        if (catalog.entries[catalog.pathIndex.at(changed)].digest == before)
            state.SkipWithError("the changed map kept its digest");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kScanMaps);
}

} // namespace

BENCHMARK(BM_MapReloadHalfRemoved)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan10000Maps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RescanOneChanged10000Maps)->Unit(benchmark::kMillisecond)->MinTime(0.1)->UseRealTime();

// Linear: a map of a large reload costs at most twice one of a reload of 1,000.
KX_BENCH_RATIO("map reload, half removed, per map: 3,000 vs 1,000", "BM_MapReloadHalfRemoved/3000/manual_time",
               "BM_MapReloadHalfRemoved/1000/manual_time", 0.5);
KX_BENCH_RATIO("map reload, half removed, per map: 10,000 vs 1,000", "BM_MapReloadHalfRemoved/10000/manual_time",
               "BM_MapReloadHalfRemoved/1000/manual_time", 0.5);
KX_BENCH_RATIO("map reload, half removed, per map: 30,000 vs 1,000", "BM_MapReloadHalfRemoved/30000/manual_time",
               "BM_MapReloadHalfRemoved/1000/manual_time", 0.5);
// A rescan after one map changed takes at most a tenth of a full scan.
KX_BENCH_RATIO("rescan of 10,000 maps, one changed, vs full scan", "BM_RescanOneChanged10000Maps",
               "BM_FullScan10000Maps", 10);
