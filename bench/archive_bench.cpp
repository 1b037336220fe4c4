// Decoding a device directory listing of 10,000 entries, against copying its bytes.
#include "bench/support/Ratio.h"
#include "usb/records/RecordArchive.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 10000;

const std::vector<uint8_t>& Listing() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<update::FileInfo2> list(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            update::FileInfo2& f = list[i];
            f.Name = "datalog_" + std::to_string(i) + ".csv";
            f.Path = "datalog/" + f.Name;
            f.Size = 1000u + i;
            f.Date = 0x5F000000u + i;
            f.Directory = (i % 50) == 0;
        }
        return usb::archive::WriteArchive(list);
    }();
    return bytes;
}

void BM_DecodeListing(benchmark::State& state) {
    const auto& bytes = Listing();
    for (auto _ : state) {
        std::vector<update::FileInfo2> list;
        usb::archive::ReadArchive(bytes, list);
        benchmark::DoNotOptimize(list.data());
        if (list.size() != kEntries)
            state.SkipWithError("wrong entry count");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["entries_per_second"] = benchmark::Counter(
        double(state.iterations()) * kEntries, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeListing)->Unit(benchmark::kMillisecond)->MinTime(0.1);

void BM_CopyListingBytes(benchmark::State& state) {
    const auto& bytes = Listing();
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyListingBytes)->Unit(benchmark::kMicrosecond)->MinTime(0.1);

} // namespace

// Each side runs for at least 0.2 s a repetition (the command line's minimum is far
// shorter): a decode takes milliseconds and a copy microseconds, and a few of either
// caught one moment of a shared machine's load rather than their own speed.

// Decoding allocates names and paths for every entry while the anchor copies cached
// bytes, so the ratio is small; it is printed to catch a decode that gets much slower.
// One thread each: both run on each core in turn (0.1 s a core).
KX_BENCH_EACH_CORE("BM_DecodeListing|BM_CopyListingBytes");
KX_BENCH_RATIO("listing decode vs memcpy", "BM_DecodeListing", "BM_CopyListingBytes", 0.002);
