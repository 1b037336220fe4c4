// Download of 256 MiB from the local static server to a file: the download layer
// against the least any download to a file does, libcurl's easy API writing the body
// with fwrite, in this process like the layer (the curl tool, a process started for
// each fetch, carried its own start-up on the other side). Also the growth of this
// process's peak memory over the layer's download (it must not follow the file's size).
#include "Util/FileDownloadSink.h"
#include "platform/http/HttpDownload.h"
#include "sim/servers/StaticUpdateServer.h"

#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>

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
        if (!util::GetToFile(dl, "big.bin", f.file)) {
            state.SkipWithError(dl.ErrorText().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

// One easy handle per download, as the layer makes one per transfer, with the layer's
// buffer sizes (libcurl's receive buffer, the file's write buffer): those are choices,
// not work, so the ratio is the layer's own work on top.
void BM_LibcurlEasyToFile(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string url = f.server.baseUrl("big.bin");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        std::FILE* out = std::fopen(f.file.c_str(), "wb");
        if (out)
            std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (!out || std::fclose(out) != 0 || rc != CURLE_OK) {
            state.SkipWithError("libcurl download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

} // namespace

// A download takes a few hundred milliseconds: at least a second of them a time, so
// one busy moment of a shared machine does not decide a side's figure.
BENCHMARK(BM_LibcurlEasyToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HttpDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// The layer adds its progress, its bounds and a file made whole by a rename: at most a
// quarter more time.
KX_BENCH_RATIO("256 MiB download to a file vs libcurl's easy API to a file", "BM_HttpDownloadToFile",
               "BM_LibcurlEasyToFile", 0.8);
