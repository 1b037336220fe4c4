// Unpacking a 100 MB compressed log: the gunzip transformation against `gzip -dc` of the
// same file to the same disk, and how much memory the transformation needs on top.
#include "bench/support/ProcessMemory.h"
#include "bench/support/Ratio.h"
#include "bench/support/RunTool.h"
#include "kxm_util/file/GunzipFileTransformation.h"
#include "tests/support/GzipBytes.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLogBytes = 100u * 1000 * 1000;

struct Fixture {
    Fixture() {
        // Log rows all through, cut after the last whole row within 100 MB (rows
        // average under 24 bytes: more than enough of them).
        std::string text = kxtest::LogText(kLogBytes / 16);
        text.resize(text.rfind('\n', kLogBytes - 1) + 1);
        size = text.size();
        // Several members, as a device appending to its log writes them.
        std::string gz;
        for (size_t at = 0; at < text.size(); at += 16u << 20)
            gz += kxtest::GzipMember(text.substr(at, 16u << 20));
        source = dir.write("source.csv.gz", gz);
    }
    kxtest::TempDir dir;
    fs::path source;
    size_t size = 0;
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void BM_GunzipTransform100MB(benchmark::State& state) {
    auto& d = Data();
    const fs::path gz = d.dir / "log.csv.gz";
    double growthMiB = 0;
    for (auto _ : state) {
        fs::copy_file(d.source, gz, fs::copy_options::overwrite_existing);
        kxbench::ResetPeak();
        const long before = kxbench::StatusKiB("VmRSS:");
        const auto t0 = Clock::now();
        KXMUtil::File::GunzipFileTransformation t;
        t.Transform(gz.string());
        const auto wall = Clock::now() - t0;
        growthMiB = std::max(growthMiB, (kxbench::StatusKiB("VmHWM:") - before) / 1024.0);
        if (t.HasProblem() || fs::file_size(d.dir / "log.csv") != d.size)
            state.SkipWithError("transformation failed");
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
    }
    state.counters["peak_rss_growth_MiB"] = growthMiB;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size));
}
BENCHMARK(BM_GunzipTransform100MB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GzipDc100MB(benchmark::State& state) {
    auto& d = Data();
    const std::string out = (d.dir / "gzip-out.csv").string();
    for (auto _ : state) {
        fs::remove(out);
        const auto t0 = Clock::now();
        if (!kxbench::RunToFile({"gzip", "-dc", d.source.string()}, out))
            state.SkipWithError("gzip -dc failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size));
}
BENCHMARK(BM_GzipDc100MB)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// At most 1.2 times the time of gzip -dc: at least 1/1.2 of its throughput.
KX_BENCH_RATIO("gunzip 100 MB log vs gzip -dc", "BM_GunzipTransform100MB", "BM_GzipDc100MB", 0.83);
