// Download of 256 MiB from the local static server to a file: the download layer
// against the curl tool fetching the same URL with -o, plus the growth of this
// process's peak memory over the layer's download (it must not follow the file's size).
#include "platform/http/HttpDownload.h"
#include "sim/servers/StaticUpdateServer.h"

#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kSize = std::uint64_t{256} << 20;

struct Fixture {
    sim::servers::StaticUpdateServer server{std::string(), sim::servers::Scheme::Http};
    // Both sides write the same file in memory: on disk, the write-back that other
    // programs drive decided the time of whichever side met it.
    kxbench::PageCacheFolder dir;
    std::string file = dir / "download.bin";
    Fixture() { server.addGenerated("big.bin", kSize); }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

long PeakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_HttpDownloadToFile(benchmark::State& state) {
    Fixture& f = Shared();
    const long before = PeakRssKiB();
    std::atomic<bool> cancel{false};
    platform::http::HttpDownload dl(f.server.baseUrl(), nullptr, platform::http::kFileDownloadEventId,
                                    platform::http::kProgressEvents, &cancel);
    for (auto _ : state) {
        if (!dl.GetToFile("big.bin", f.file)) {
            state.SkipWithError(dl.ErrorText().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
}

void BM_CurlToolToFile(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string url = f.server.baseUrl("big.bin");
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("curl", "curl", "-s", "-f", "-o", f.file.c_str(), url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

} // namespace

// A download takes a few hundred milliseconds: at least a second of them a time, so
// one busy moment of a shared machine does not decide a side's figure.
BENCHMARK(BM_CurlToolToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HttpDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
KX_BENCH_RATIO("256 MiB download to a file vs curl -o", "BM_HttpDownloadToFile", "BM_CurlToolToFile", 0.8);
