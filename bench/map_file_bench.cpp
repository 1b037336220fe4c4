// Loading a 2 MB map file against its anchors: the library's XTEA in CBC mode over the
// same bytes plus a TinyXML parse of the plaintext (the two steps a map load cannot
// avoid, done by libraries); and the load of what the map list shows (the header, not
// the payload) against the program's own cipher alone plus TinyXML alone on the same
// map, whose sum it must stay within 1.5 times of.
#include "Util/ProductData.h"
#include "bench/support/Ratio.h"
#include "bench/support/TypicalMap.h"
#include "maps/MapFile.h"

#include <benchmark/benchmark.h>
#include <cryptopp/modes.h>
#include <cryptopp/tea.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

struct Fixture {
    std::string path;
    const sim::Bytes& file = kxbench::Typical().file;
    Fixture() {
        char name[] = "/tmp/kx-map-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path = name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    }
    ~Fixture() { std::remove(path.c_str()); }
};

const Fixture& Map() {
    static const Fixture f;
    return f;
}

void Swap32(uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

void BM_MapFileLoad(benchmark::State& state) {
    const Fixture& f = Map();
    for (auto _ : state) {
        Maps::MapFile map;
        if (!map.Load(f.path, false))
            state.SkipWithError("map did not load");
        benchmark::DoNotOptimize(map.payload.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
// At least 0.1 s a time, on each core in turn: a load takes a few milliseconds, too
// few of them on a shared machine say more about its load than about the load of a map.
BENCHMARK(BM_MapFileLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

// What the map list reads of a map.
void BM_MapFileLoadHeader(benchmark::State& state) {
    const Fixture& f = Map();
    for (auto _ : state) {
        Maps::MapFile map;
        if (!map.Load(f.path, true))
            state.SkipWithError("map did not load");
        benchmark::DoNotOptimize(map.header.shortDesc.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
BENCHMARK(BM_MapFileLoadHeader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

// The anchors of the header load, alone and one after the other (their sum).
void BM_MapCipherAlone(benchmark::State& state) {
    const Fixture& f = Map();
    std::vector<uint8_t> text;
    for (auto _ : state)
        if (!kxbench::DecipherAlone(kxbench::Typical(), text))
            state.SkipWithError("map did not decipher");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
BENCHMARK(BM_MapCipherAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

void BM_TinyXmlAlone(benchmark::State& state) {
    const Fixture& f = Map();
    for (auto _ : state)
        if (!kxbench::ParseAlone(kxbench::Typical()))
            state.SkipWithError("map did not parse");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
BENCHMARK(BM_TinyXmlAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

void BM_MapCipherThenTinyXml(benchmark::State& state) {
    const Fixture& f = Map();
    std::vector<uint8_t> text;
    for (auto _ : state)
        if (!kxbench::DecipherAlone(kxbench::Typical(), text) || !kxbench::ParseAlone(kxbench::Typical()))
            state.SkipWithError("map did not decipher or parse");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
BENCHMARK(BM_MapCipherThenTinyXml)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

void BM_CryptoppXteaCbcAndTinyXml(benchmark::State& state) {
    const Fixture& f = Map();
    const auto words = product::MapKeyWords();
    uint8_t key[16];
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            key[4 * i + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
    const size_t n = f.file.size();
    const uint32_t nonce = (uint32_t(f.file[n - 4]) << 24) | (uint32_t(f.file[n - 3]) << 16) |
                           (uint32_t(f.file[n - 2]) << 8) | f.file[n - 1];
    const uint32_t second = nonce ^ product::ChainingMask();
    const uint8_t iv[8] = {uint8_t(nonce >> 24), uint8_t(nonce >> 16), uint8_t(nonce >> 8), uint8_t(nonce),
                           uint8_t(second >> 24), uint8_t(second >> 16), uint8_t(second >> 8), uint8_t(second)};
    const size_t body = (n - 5) / 8 * 8;
    const size_t pad = f.file[n - 5];
    std::vector<uint8_t> text(body + 1);
    for (auto _ : state) {
        std::copy(f.file.begin(), f.file.begin() + body, text.begin());
        Swap32(text.data(), body);
        CryptoPP::CBC_Mode<CryptoPP::XTEA>::Decryption cbc(key, 16, iv);
        cbc.ProcessData(text.data(), text.data(), body);
        Swap32(text.data(), body);
        text[body - pad] = 0;
        TiXmlDocument doc;
        doc.Parse(reinterpret_cast<const char*>(text.data()), nullptr, TIXML_DEFAULT_ENCODING);
        if (doc.Error() || !doc.FirstChildElement())
            state.SkipWithError("anchor did not parse");
        benchmark::DoNotOptimize(doc.FirstChildElement());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_CryptoppXteaCbcAndTinyXml)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

// One thread each: all run on each core in turn (0.1 s a core).
KX_BENCH_EACH_CORE("BM_MapFileLoad|BM_CryptoppXteaCbcAndTinyXml|BM_MapFileLoadHeader|BM_MapCipherAlone|"
                   "BM_TinyXmlAlone|BM_MapCipherThenTinyXml");
KX_BENCH_RATIO("MapFile::Load of a 2 MB map vs Crypto++ XTEA-CBC + TinyXML parse", "BM_MapFileLoad",
               "BM_CryptoppXteaCbcAndTinyXml", 0.7);
KX_BENCH_RATIO("MapFile::Load of a 2 MB map's header vs map cipher + TinyXML, each alone", "BM_MapFileLoadHeader",
               "BM_MapCipherThenTinyXml", 1 / 1.5);

} // namespace
