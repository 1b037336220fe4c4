// MD5 speed: the memory digest against OpenSSL's MD5, the file digest against the
// md5sum tool on the same file.
#include "Util/Md5.h"

#include "bench/support/Ratio.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// 256 shifted left 20 bits is 268,435,456 bytes (256 MiB). It is the size both in-memory digests
// hash and the size of the file the file digests read.
constexpr std::size_t kSize = std::size_t{256} << 20;

const std::vector<char>& Data() {
    // Built once, on the first call, and shared by every benchmark. A linear congruential step
    // seeded with 12345 gives each byte the state's top eight bits, so the data varies and is the
    // same on every run.
    static const std::vector<char> data = [] {
        std::vector<char> d(kSize);
        std::uint32_t x = 12345;
        for (auto& c : d) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return d;
    }();
    return data;
}

// Writes the same 256 MiB once into a temporary folder, so FileMd5Hex and md5sum hash identical
// bytes.
struct TempFile {
    kxtest::TempDir dir;
    std::string path;
    TempFile() {
        path = (dir / "data.bin").string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(Data().data(), 1, Data().size(), f);
        std::fclose(f);
    }
};

TempFile& File() {
    static TempFile file;
    return file;
}

void BM_Md5Hex(benchmark::State& state) {
    const auto& data = Data();
    std::string out;
    for (auto _ : state) {
        Md5Hex(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_OpenSslMd5(benchmark::State& state) {
    const auto& data = Data();
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_FileMd5Hex(benchmark::State& state) {
    const std::string& path = File().path;
    std::string out;
    for (auto _ : state) {
        // A fresh string each pass, so each digest starts empty.
        std::string digest;
        if (!FileMd5Hex(path.c_str(), digest))
            state.SkipWithError("FileMd5Hex failed");
        benchmark::DoNotOptimize(digest.data());
    }
    // Bytes are credited per iteration from kSize, the file's size, not from what was read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Md5sumTool(benchmark::State& state) {
    // The single quotes keep the path as one shell word. The output goes to /dev/null, so the
    // timing holds only the process start, the read and the hash.
    const std::string command = "md5sum '" + File().path + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

} // namespace

// Real time is used because md5sum runs in a child process, whose work the benchmark thread's CPU
// clock would not include.
BENCHMARK(BM_Md5Hex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSslMd5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileMd5Hex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

KX_BENCH_RATIO("Md5Hex vs OpenSSL MD5 (256 MiB)", "BM_Md5Hex", "BM_OpenSslMd5", 0.9);
KX_BENCH_RATIO("FileMd5Hex vs md5sum (256 MiB file)", "BM_FileMd5Hex", "BM_Md5sumTool", 0.8);
