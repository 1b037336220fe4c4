// The map folder scan against md5sum over the same files (the scan reads every file
// whole for its digest), an unchanged rescan (which reads no file again once the files
// have settled, see map_reload_bench) against the first scan, and the search
// filter over 10,000 entries (with the sort the list makes of the result) against the
// 30 ms the GUI thread may spend on it.
#include "kestrix_manager/manage/MapFilters.h"
#include "kestrix_manager/manage/MapFolderScan.h"
#include "kestrix_manager/manage/MapListColumns.h"

#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "bench/support/RunTool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMaps = 1000;
constexpr std::size_t kMapBytes = 512 * 1024;
constexpr int kEntries = 10000;

struct MapFolder {
    kxbench::PageCacheFolder dir;
    std::vector<std::string> files;
    MapFolder() {
        std::vector<char> data(kMapBytes);
        std::uint32_t x = 7;
        for (int i = 0; i < kMaps; ++i) {
            for (auto& c : data) {
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 24);
            }
            // Ten folders of a hundred maps, as a map collection is kept.
            const std::string folder = dir / ("vehicle" + std::to_string(i % 10));
            std::filesystem::create_directories(folder);
            files.push_back(folder + "/map" + std::to_string(i) + ".ptm");
            std::FILE* f = std::fopen(files.back().c_str(), "wb");
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
    }
};

MapFolder& Folder() {
    static MapFolder folder;
    return folder;
}

void BM_ScanMapFolder(benchmark::State& state) {
    const std::string root = Folder().dir.path().string();
    for (auto _ : state) {
        manage::MapCatalog catalog;
        if (manage::ScanMapFolder(catalog, root, {}) != kMaps)
            state.SkipWithError("scan missed maps");
        benchmark::DoNotOptimize(catalog.entries.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaps * kMapBytes);
}

void BM_RescanUnchangedMapFolder(benchmark::State& state) {
    const std::string root = Folder().dir.path().string();
    manage::MapCatalog catalog;
    manage::ScanMapFolder(catalog, root, {});
    for (auto _ : state) {
        if (manage::ScanMapFolder(catalog, root, {}) != kMaps || catalog.entries.size() != kMaps)
            state.SkipWithError("rescan changed the catalog");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaps * kMapBytes);
}

void BM_Md5sumMapFiles(benchmark::State& state) {
    std::vector<std::string> argv = {"md5sum"};
    argv.insert(argv.end(), Folder().files.begin(), Folder().files.end());
    for (auto _ : state)
        if (!kxbench::RunToFile(argv, "/dev/null"))
            state.SkipWithError("md5sum failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaps * kMapBytes);
}

std::vector<MapEntry> Entries() {
    static const char* const vehicles[] = {"Subaru WRX", "Subaru STI", "Ford Focus RS", "VW Golf R", "Mazda 3"};
    std::vector<MapEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
        MapEntry e("Customer_map_" + std::to_string(i) + "_stage" + std::to_string(i % 3) + ".ptm",
                   "/home/user/Documents/KXMaps/customer" + std::to_string(i % 50));
        e.vehicle = vehicles[i % 5];
        e.vendor = "Tuning shop " + std::to_string(i % 40);
        e.title = "Stage " + std::to_string(i % 3) + " map for 93 octane, " + std::to_string(i % 7) + " boost";
        e.description = "Description: A map tuned for daily driving with more low-end torque, flex fuel off, "
                        "launch control " + std::to_string(i % 2) + ".";
        entries.push_back(std::move(e));
    }
    return entries;
}

// What the GUI thread does when the search timer fires: filter, then the list's sort.
// The search runs in turn over three catalogues built apart: the time of one search
// depends on where its entries landed in memory, and one layout alone decided a run.
void BM_SearchFilter(benchmark::State& state) {
    const std::vector<MapEntry> catalogues[] = {Entries(), Entries(), Entries()};
    std::size_t shown = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto& entries = catalogues[turn++ % 3];
        auto positions = manage::FilterMaps(entries, "All Vehicles", "stage 2");
        manage::SortShownMaps(positions, entries, "Filename", false);
        shown = positions.size();
        benchmark::DoNotOptimize(positions.data());
    }
    if (shown == 0)
        state.SkipWithError("nothing found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_ScanMapFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The rescan and a first scan beside it, one of each on each core in turn, so a moment
// or a core that slows only one of them does not decide the verdict.
BENCHMARK(BM_ScanMapFolder)->Name("BM_FirstScanBesideRescan")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RescanUnchangedMapFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Md5sumMapFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Searches of a few milliseconds: at least 0.1 s of them a time, on each core in
// turn, so one busy moment or core of a shared machine does not decide the figure.
BENCHMARK(BM_SearchFilter)->Unit(benchmark::kMillisecond)->MinTime(0.1)->UseRealTime();

// At most 1.3x md5sum's time, at most 1.1x the first scan's time, at most 30 ms a search.
KX_BENCH_RATIO("map folder scan vs md5sum (1,000 maps of 512 KiB)", "BM_ScanMapFolder", "BM_Md5sumMapFiles",
               1 / 1.3);
KX_BENCH_RATIO("unchanged rescan vs scan", "BM_RescanUnchangedMapFolder", "BM_FirstScanBesideRescan", 1 / 1.1);
KX_BENCH_EACH_CORE("BM_FirstScanBesideRescan|BM_RescanUnchangedMapFolder");
// Against a fixed time the figure is only as steady as the core it runs on: the
// search runs on each core in turn (0.1 s a core) and the mean over the cores counts.
KX_BENCH_EACH_CORE("BM_SearchFilter");
KX_BENCH_RATE("search filter of 10,000 maps vs 30 ms", "BM_SearchFilter", 1 / 0.030, 1.0);
