// The device-reply stream cipher and the map-file codec, each against the library's
// plain block cipher in ECB form over the same bytes.
#include "bench/support/Ratio.h"
#include "pkg/BlowfishCounter.h"
#include "pkg/BlowfishStream.h"
#include "pkg/MapEn7er.h"

#include <benchmark/benchmark.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>
#include <cryptopp/tea.h>

#include <vector>

namespace {

constexpr size_t kStreamTotal = 64u << 20;  // 64 MiB
constexpr size_t kMapTotal = 4u << 20;      // 4 MiB

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    return v;
}

// Every side runs once on each core: the 64 MiB pattern is made once.
const std::vector<uint8_t>& StreamPattern() {
    static const std::vector<uint8_t> pattern = Pattern(kStreamTotal);
    return pattern;
}

const std::vector<uint8_t>& Key() {
    static const std::vector<uint8_t> key = Pattern(32);
    return key;
}

void BM_BlowfishStreamDecipher(benchmark::State& state) {
    std::vector<uint8_t> data = StreamPattern();
    for (auto _ : state) {
        pkg::BlowfishStream stream(0x10, Key().data(), Key().size());
        stream.crypt(data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_BlowfishStreamDecipher)->Unit(benchmark::kMillisecond);

// The same keystream on each path by itself, in the receive's 512-byte pieces.
void blowfishCounterPath(benchmark::State& state, pkg::BlowfishCounter::Path path) {
    std::vector<uint8_t> data = StreamPattern();
    pkg::BlowfishCounter counter(path);
    counter.setKey(Key().data(), Key().size());
    for (auto _ : state) {
        counter.crypt(0x10, data.data(), data.data(), data.size(), 512);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
void BM_BlowfishCounterScalar(benchmark::State& state) {
    blowfishCounterPath(state, pkg::BlowfishCounter::Path::Scalar);
}
BENCHMARK(BM_BlowfishCounterScalar)->Unit(benchmark::kMillisecond);
void BM_BlowfishCounterBest(benchmark::State& state) {
    if (pkg::BlowfishCounter::Best() == pkg::BlowfishCounter::Path::Scalar)
        state.SetLabel("scalar: no wide path on this processor");
    blowfishCounterPath(state, pkg::BlowfishCounter::Best());
}
BENCHMARK(BM_BlowfishCounterBest)->Unit(benchmark::kMillisecond);

void BM_CryptoppBlowfishEcb(benchmark::State& state) {
    std::vector<uint8_t> data = StreamPattern();
    for (auto _ : state) {
        CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption ecb(Key().data(), Key().size());
        ecb.ProcessData(data.data(), data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CryptoppBlowfishEcb)->Unit(benchmark::kMillisecond);

void BM_MapDecode(benchmark::State& state) {
    pkg::MapEn7er codec;
    std::vector<uint8_t> enciphered, plain;
    codec.encode(Pattern(kMapTotal), enciphered);
    for (auto _ : state) {
        codec.decode(enciphered, plain);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMapTotal));
}
BENCHMARK(BM_MapDecode)->Unit(benchmark::kMillisecond);

void BM_CryptoppXteaEcb(benchmark::State& state) {
    std::vector<uint8_t> data = Pattern(kMapTotal);
    const std::vector<uint8_t> key = Pattern(16);
    for (auto _ : state) {
        CryptoPP::ECB_Mode<CryptoPP::XTEA>::Decryption ecb(key.data(), key.size());
        ecb.ProcessData(data.data(), data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CryptoppXteaEcb)->Unit(benchmark::kMillisecond);

// Computation on one thread, which the cores here do at different speeds (the scalar
// lanes most of all): every side runs once on each core in turn.
KX_BENCH_EACH_CORE("BM_");
KX_BENCH_RATIO("Blowfish counter stream vs Crypto++ Blowfish ECB, 64 MiB",
               "BM_BlowfishStreamDecipher", "BM_CryptoppBlowfishEcb", 1.0);
// The processor's best path (AVX-512 byte permutes where it has them) against the
// interleaved scalar lanes every x86-64 runs.
KX_BENCH_RATIO("Blowfish counter keystream, best path vs scalar lanes, 64 MiB",
               "BM_BlowfishCounterBest", "BM_BlowfishCounterScalar", 1.0);
KX_BENCH_RATIO("XTEA map decode vs Crypto++ XTEA ECB, 4 MiB", "BM_MapDecode",
               "BM_CryptoppXteaEcb", 0.8);

} // namespace
