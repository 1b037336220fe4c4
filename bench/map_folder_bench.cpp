// The first scan of a folder of maps of the size users keep, per map (the digest, then
// the details the list shows, read from the map's header: its payload is not decoded),
// against the map cipher plus TinyXML's parse of the same map, each alone, which it
// must stay within 1.5 times of. The map folder scan against md5sum over the same files (the scan reads every file
// whole for its digest), an unchanged rescan (which reads no file again once the files
// have settled, see map_reload_bench) against the first scan, and the search
// filter over 10,000 entries (with the sort the list makes of the result) against the
// 30 ms the GUI thread may spend on it; and the peak memory of a scan of a folder 2,000
// levels deep against that of a flat folder of the same maps, which it may pass by 20 MiB
// at most.
#include "kestrix_manager/manage/MapFilters.h"
#include "kestrix_manager/manage/MapFolderScan.h"
#include "kestrix_manager/manage/MapListColumns.h"

#include "kestrix_manager/manage/MapDetailsLoader.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"

#include "bench/support/PageCacheFolder.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/Ratio.h"
#include "bench/support/RunTool.h"
#include "bench/support/TypicalMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The same maps in one folder, and one to a level every hundred levels down a chain of
// 2,000 folders (as deep as a path can name).
constexpr int kDeepLevels = 2000;
constexpr int kDeepMaps = kDeepLevels / 100;

struct DeepAndFlatFolders {
    kxbench::PageCacheFolder dir;
    std::string deep = dir / "deep";
    std::string flat = dir / "flat";
    DeepAndFlatFolders() {
        const std::string map(4096, 'm');
        ::mkdir(flat.c_str(), 0755);
        ::mkdir(deep.c_str(), 0755);
        int at = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 1; level <= kDeepLevels && at >= 0; ++level) {
            ::mkdirat(at, "a", 0755);
            const int next = ::openat(at, "a", O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
            if (level % 100 == 0) {
                const std::string name = "map" + std::to_string(level) + ".ptm";
                for (const int folder : {at, ::open(flat.c_str(), O_RDONLY | O_DIRECTORY)}) {
                    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd < 0 || ::write(fd, map.data(), map.size()) != static_cast<ssize_t>(map.size()))
                        std::abort();
                    ::close(fd);
                    if (folder != at)
                        ::close(folder);
                }
            }
        }
        if (at < 0)
            std::abort();
        ::close(at);
    }
    // The folder's own removal walks paths, which a tree this deep outgrows.
    ~DeepAndFlatFolders() { kxbench::RunToFile({"rm", "-rf", deep}, "/dev/null"); }
};

DeepAndFlatFolders& DeepAndFlat() {
    static DeepAndFlatFolders folders;
    return folders;
}

// The growth of resident memory over one scan at its peak, in MiB, measured in a child
// process of its own: memory the scan freed before stays with a process and would hide
// the next scan's peak. Negative when the scan missed maps.
double ScanPeakGrowthMiB(const std::string& root) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        kxbench::ResetPeak();
        const long before = kxbench::StatusKiB("VmRSS:");
        manage::MapCatalog catalog;
        const bool found = manage::ScanMapFolder(catalog, root, {}) == kDeepMaps;
        const double growth = found ? (kxbench::StatusKiB("VmHWM:") - before) / 1024.0 : -1;
        const bool written = ::write(pipe[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    double growth = -1;
    if (pid < 0 || ::read(pipe[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    ::close(pipe[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return growth;
}

std::vector<double>& PeakGrowth(bool deep) {
    static std::vector<double> growth[2];
    return growth[deep ? 1 : 0];
}

void ScanPeak(benchmark::State& state, bool deep) {
    const std::string root = deep ? DeepAndFlat().deep : DeepAndFlat().flat;
    double growth = 0;
    for (auto _ : state) {
        growth = ScanPeakGrowthMiB(root);
        if (growth < 0)
            state.SkipWithError("the scan failed or missed maps");
    }
    PeakGrowth(deep).push_back(growth);
    state.counters["peak_rss_growth_MiB"] = growth;
}

void BM_ScanPeakDeepFolder(benchmark::State& state) { ScanPeak(state, true); }
void BM_ScanPeakFlatFolder(benchmark::State& state) { ScanPeak(state, false); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Sixteen maps of 2 MB in four folders.
constexpr int kTypicalMaps = 16;

struct TypicalMapFolder {
    kxbench::PageCacheFolder dir;
    TypicalMapFolder() {
        const sim::Bytes& bytes = kxbench::Typical().file;
        for (int i = 0; i < kTypicalMaps; ++i) {
            const std::string folder = dir / ("vehicle" + std::to_string(i % 4));
            std::filesystem::create_directories(folder);
            std::FILE* f = std::fopen((folder + "/map" + std::to_string(i) + ".ptm").c_str(), "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                std::abort();
            std::fclose(f);
        }
    }
};

TypicalMapFolder& TypicalMaps() {
    static TypicalMapFolder folder;
    return folder;
}

// The map-details worker's whole run on a new catalog, as at the first reload of a run.
void BM_FirstScanPerMap(benchmark::State& state) {
    const std::string root = TypicalMaps().dir.path().string();
    kxtest::RecordingMapReport report;
    for (auto _ : state) {
        manage::MapCatalog catalog;
        manage::LoadMapDetails(catalog, {root, false, {}}, report, {});
        report.clear();
        if (catalog.entries.size() != kTypicalMaps || catalog.entries[0].title == manage::kUnableToLoadMapData)
            state.SkipWithError("the scan missed maps or their details");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTypicalMaps);
}

void BM_MapCipherThenTinyXmlPerMap(benchmark::State& state) {
    std::vector<uint8_t> text;
    for (auto _ : state)
        if (!kxbench::DecipherAlone(kxbench::Typical(), text) || !kxbench::ParseAlone(kxbench::Typical()))
            state.SkipWithError("map did not decipher or parse");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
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

BENCHMARK(BM_FirstScanPerMap)->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime();
BENCHMARK(BM_MapCipherThenTinyXmlPerMap)->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime();
BENCHMARK(BM_ScanMapFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The rescan and a first scan beside it, one of each on each core in turn, so a moment
// or a core that slows only one of them does not decide the verdict.
BENCHMARK(BM_ScanMapFolder)->Name("BM_FirstScanBesideRescan")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RescanUnchangedMapFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Md5sumMapFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Searches of a few milliseconds: at least 0.1 s of them a time, on each core in
// turn, so one busy moment or core of a shared machine does not decide the figure.
BENCHMARK(BM_SearchFilter)->Unit(benchmark::kMillisecond)->MinTime(0.1)->UseRealTime();

BENCHMARK(BM_ScanPeakDeepFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScanPeakFlatFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A scan's memory grows with the depth of the tree, not with its square: in the median
// repetition, the deep folder's peak passes the flat one's by 20 MiB at most.
KX_BENCH_BOUND([] {
    const double deep = Median(PeakGrowth(true));
    const double flat = Median(PeakGrowth(false));
    std::printf("%-60s %8.1f MiB (flat %.1f MiB, bound +20 MiB)\n", "peak memory, scan of 2,000 levels", deep, flat);
    return deep - flat > 20 ? "a scan of 2,000 levels took " + std::to_string(deep - flat) + " MiB more than a flat one"
                            : std::string();
});

// Each on each core in turn (0.2 s a core), the subject beside its anchor.
KX_BENCH_EACH_CORE("BM_FirstScanPerMap|BM_MapCipherThenTinyXmlPerMap");
KX_BENCH_RATIO("first scan per 2 MB map (digest + header) vs map cipher + TinyXML, each alone",
               "BM_FirstScanPerMap", "BM_MapCipherThenTinyXmlPerMap", 1 / 1.5);
// At most 1.3x md5sum's time, at most 1.1x the first scan's time, at most 30 ms a search.
KX_BENCH_RATIO("map folder scan vs md5sum (1,000 maps of 512 KiB)", "BM_ScanMapFolder", "BM_Md5sumMapFiles",
               1 / 1.3);
KX_BENCH_RATIO("unchanged rescan vs scan", "BM_RescanUnchangedMapFolder", "BM_FirstScanBesideRescan", 1 / 1.1);
KX_BENCH_EACH_CORE("BM_FirstScanBesideRescan|BM_RescanUnchangedMapFolder");
// Against a fixed time the figure is only as steady as the core it runs on: the
// search runs on each core in turn (0.1 s a core) and the mean over the cores counts.
KX_BENCH_EACH_CORE("BM_SearchFilter");
KX_BENCH_RATE("search filter of 10,000 maps vs 30 ms", "BM_SearchFilter", 1 / 0.030, 1.0);
