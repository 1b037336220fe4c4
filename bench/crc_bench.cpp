// The packet trailer checksum against zlib's CRC-32 over the same bytes.
#include "bench/support/Ratio.h"
#include "pkg/CRC32Checksummer.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

namespace {

// Times pkg::CRC32Checksummer and zlib's crc32 over one shared 64 MiB buffer, and requires the
// checksummer to reach at least 0.9 of zlib's throughput.
constexpr size_t kTotal = 64u << 20;  // 64 MiB

const std::vector<uint8_t>& Data() {
    // A function-local static built on first use, so both benchmarks read the same bytes and the
    // fill stays outside every timed loop.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kTotal);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        return v;
    }();
    return bytes;
}

void BM_Jamcrc(benchmark::State& state) {
    const auto& data = Data();
    pkg::CRC32Checksummer crc;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc.checksum(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Jamcrc)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& data = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

// One thread each: both run once on each core in turn.
KX_BENCH_EACH_CORE("BM_Jamcrc|BM_ZlibCrc32");
KX_BENCH_RATIO("JAMCRC vs zlib crc32, 64 MiB", "BM_Jamcrc", "BM_ZlibCrc32", 0.9);

} // namespace
