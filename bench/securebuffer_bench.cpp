// Protected buffer: the cost of protection and of chunked filling, each against the
// plain operation on the same bytes.
#include "Util/Security/SecureBuffer.h"
#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kTotal = 64u << 20;  // 64 MiB
constexpr std::size_t kPiece = 16u << 10;  // 16 KiB, a typical download chunk

const std::vector<char>& Source() {
    static const std::vector<char> bytes = [] {
        std::vector<char> v(kTotal);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<char>(i * 131 + (i >> 12));
        return v;
    }();
    return bytes;
}

void BM_SecureBufferProtectUnprotect(benchmark::State& state) {
    Util::Security::SecureBuffer buffer;
    buffer.Reserve(kTotal);
    buffer.Append(Source().data(), kTotal);
    for (auto _ : state) {
        if (!buffer.Protect() || !buffer.Unprotect()) {
            state.SkipWithError("protection failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_SecureBufferProtectUnprotect)->Unit(benchmark::kMillisecond)->MinTime(0.1);

void BM_Memcpy64MiB(benchmark::State& state) {
    std::vector<char> target(kTotal);
    const char* source = Source().data();
    for (auto _ : state) {
        std::memcpy(target.data(), source, kTotal);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond)->MinTime(0.1);

void BM_SecureBufferAppend16KiB(benchmark::State& state) {
    const char* source = Source().data();
    for (auto _ : state) {
        Util::Security::SecureBuffer buffer;
        for (std::size_t off = 0; off < kTotal; off += kPiece)
            buffer.Append(source + off, kPiece);
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_SecureBufferAppend16KiB)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void BM_VectorAppend16KiB(benchmark::State& state) {
    const char* source = Source().data();
    for (auto _ : state) {
        std::vector<char> buffer;
        for (std::size_t off = 0; off < kTotal; off += kPiece)
            buffer.insert(buffer.end(), source + off, source + off + kPiece);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_VectorAppend16KiB)->Unit(benchmark::kMillisecond)->MinTime(0.3);

} // namespace

// An operation over 64 MiB takes milliseconds and depends on the memory traffic of the
// whole machine, which a handful of runs caught at one moment only: every side runs
// at least 0.1 s a time, the protection and its anchor once on each core in turn.
KX_BENCH_EACH_CORE("BM_SecureBufferProtectUnprotect|BM_Memcpy64MiB");
KX_BENCH_RATIO("protect+unprotect 64 MiB vs memcpy", "BM_SecureBufferProtectUnprotect",
               "BM_Memcpy64MiB", 0.2);
KX_BENCH_RATIO("append 64 MiB in 16 KiB pieces vs std::vector", "BM_SecureBufferAppend16KiB",
               "BM_VectorAppend16KiB", 0.67);
