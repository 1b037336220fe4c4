// Reading the device (KXConnection::getInfo) against the in-process simulated Kestrix:
// its time, and how many commands it sends, against the round trip of one command.
// A getInfo that sends a command outside its list stops the benchmark with an error.
#include "bench/support/Ratio.h"
#include "kestrix_manager/device/KXConnection.h"
#include "sim/SimTasks.h"
#include "tests/support/TempDir.h"
#include "usb/SpoolFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace {

// Version, settings, information text, features, board revision, the maps task.
const std::set<uint8_t> kListed = {0x04, 0x03, 0x28, 0x1F, 0x32, 0x1A};

struct Bench {
    Bench() {
        usb::SetSpoolFolder((temp.path() / "spool").string());
        // The device's command log is all the bench reads; the transport's own copy of
        // every packet would only grow and reallocate while the host is timed.
        sim::TransportOptions transport;
        transport.keepRequests = false;
        device = std::make_unique<sim::SimKestrixWithTasks>(*sim::BuiltInProfile("v3"), transport);
        connection = std::make_unique<KXConnection>(device->factory());
        if (!connection->device()->connect())
            std::abort();
    }
    ~Bench() {
        connection.reset();
        usb::SetSpoolFolder("");
    }
    kxtest::TempDir temp;
    std::unique_ptr<sim::SimKestrixWithTasks> device;
    std::unique_ptr<KXConnection> connection;
};

void BM_GetInfo(benchmark::State& state) {
    Bench b;
    b.device->kestrix().clearRequests();
    size_t perRun = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        if (!b.connection->getInfo()) {
            state.SkipWithError("getInfo failed");
            return;
        }
        ++runs;
        // The device's request log grows with every run: tally and empty it now and then.
        if (runs % 64 == 0 || runs == 1) {
            state.PauseTiming();
            const auto log = b.device->kestrix().commandLog();
            if (runs == 1)
                perRun = log.size();
            const bool listedOnly = std::all_of(log.begin(), log.end(),
                                                [](uint8_t c) { return kListed.count(c) != 0; });
            b.device->kestrix().clearRequests();
            state.ResumeTiming();
            if (!listedOnly) {
                state.SkipWithError("getInfo sent a command it does not list");
                return;
            }
        }
    }
    state.counters["commands"] = static_cast<double>(perRun);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetInfo)->Unit(benchmark::kMicrosecond);

// One command and its reply through the same stack.
void BM_OneCommand(benchmark::State& state) {
    Bench b;
    std::string version;
    int64_t runs = 0;
    for (auto _ : state) {
        if (b.connection->device()->getVersion(version) != 0) {
            state.SkipWithError("getVersion failed");
            return;
        }
        if (++runs % 1024 == 0) {
            state.PauseTiming();
            b.device->kestrix().clearRequests();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneCommand)->Unit(benchmark::kMicrosecond);

// Six commands and a task: a getInfo should cost no more than about twenty round trips.
KX_BENCH_RATIO("getInfo vs one command round trip (in-process device)", "BM_GetInfo",
               "BM_OneCommand", 0.05);

} // namespace
