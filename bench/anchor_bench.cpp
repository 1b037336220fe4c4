/*
 * Times a 1 MiB memcpy and pairs it with itself in a ratio whose expected figure is 1.0.
 */
#include "bench/support/Ratio.h"
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
static void BM_A(benchmark::State& s) { std::vector<char> a(1<<20), b(1<<20); for (auto _ : s) { std::memcpy(b.data(), a.data(), a.size()); benchmark::DoNotOptimize(b.data()); } s.SetBytesProcessed(s.iterations() * a.size()); }
BENCHMARK(BM_A);
KX_BENCH_RATIO("self", "BM_A", "BM_A", 1.0);
