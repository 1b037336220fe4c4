// A whole firmware update (v1.2.0.0 to the newest, two reboots) against the in-process
// simulated Kestrix and the local static server, with the device's reboot time set to a
// known value. The run's own work is its time less the two reboots, in which the device
// is away and nothing can be done (the time the engine takes to notice the device back
// stays its own). Anchor: the transfers and device work the run cannot do without: the
// same files fetched from the same server with plain requests, the image and updater
// bytes uploaded through the packet framer, and the partition digests the device works
// out.
#include "bench/support/Ratio.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "kestrix_manager/update/WaitTiming.h"
#include "sim/FirmwareImages.h"
#include "sim/SimHotplug.h"
#include "sim/SimTasks.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/UpdateTree.h"
#include "platform/http/HttpDownload.h"
#include "tests/support/TempDir.h"
#include "usb/SpoolFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

constexpr int kRebootMs = 250;     // each time the device is away
constexpr int kReboots = 2;        // into the updater, back into the firmware
constexpr size_t kImageSize = 1 << 20;

// The engine's polls pass in a hundredth of their nominal time, so detecting a change
// costs about a millisecond, not the 100 ms of a real poll: what is left is the
// engine's own time.
kx_funcs::WaitTiming BenchTiming() {
    kx_funcs::WaitTiming t;
    t.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::microseconds(ms * 10)); };
    return t;
}

struct Device {
    explicit Device(const std::string& version) {
        auto profile = *sim::BuiltInProfile("v3");
        profile.rebootDelayMs = kRebootMs;
        sim = std::make_unique<sim::SimKestrixWithTasks>(profile);
        for (const auto& name : sim::FirmwareImageSet("V3"))
            sim->kestrix().setPartition(name, sim::FirmwareImage(name, version, kImageSize));
        auto p = sim->kestrix().profile();
        p.firmwareVersion = "v" + version;
        sim->kestrix().setProfile(p);
        connection = std::make_unique<KXConnection>(sim->factory());
        if (!connection->device()->connect() || !connection->getInfo())
            std::abort();
        notifier = std::make_unique<sim::SimHotplugNotifier>(sim->kestrix(), std::chrono::milliseconds(1));
        // What the main window does with the device's comings and goings during an
        // update: it closes the handle when the device leaves and opens it again once it
        // is back (its quiet time after a removal, a hundredth of it here like the polls,
        // is over long before the reboot is).
        notifier->start([this](const platform::DeviceChange& change) {
            if (change.eventCode == platform::kDeviceRemoveComplete)
                connection->device()->disconnect();
            else if (change.eventCode == platform::kDeviceArrival && !connection->isConnected())
                connection->device()->connect();
        });
    }
    ~Device() {
        notifier->stop();
        connection.reset();
    }
    std::unique_ptr<sim::SimKestrixWithTasks> sim;
    std::unique_ptr<KXConnection> connection;
    std::unique_ptr<sim::SimHotplugNotifier> notifier;
};

struct Fixture {
    Fixture() {
        usb::SetSpoolFolder((temp.path() / "spool").string());
        Device probe("1.2.0.0");
        layout.model = probe.connection->partNumber();
        layout.generation = "V3";
        layout.releases[0].imageSize = kImageSize;
        sim::servers::WriteUpdateTree((temp.path() / "www").string(), layout);
        server = std::make_unique<sim::servers::StaticUpdateServer>((temp.path() / "www").string());
        base = server->baseUrl("support/kestrix/");
        std::filesystem::create_directories(temp.path() / "storage");
    }
    ~Fixture() { usb::SetSpoolFolder(""); }
    kxtest::TempDir temp;
    sim::servers::UpdateTreeLayout layout;
    std::unique_ptr<sim::servers::StaticUpdateServer> server;
    std::string base;
};

void BM_WholeUpdateRunLessReboots(benchmark::State& state) {
    Fixture f;
    kx_funcs::ScopedWaitTiming timing(BenchTiming());
    for (auto _ : state) {
        Device d("1.2.0.0");
        std::atomic<bool> cancel{false};
        const auto start = std::chrono::steady_clock::now();
        const int result = oneclick::run_update(nullptr, *d.connection, d.connection->transferMode(), f.base,
                                                f.temp.path() / "storage", false, cancel, false);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (result != 2) {
            state.SkipWithError("the run did not update the device");
            return;
        }
        state.SetIterationTime(took.count() - kReboots * kRebootMs / 1000.0);
    }
}
BENCHMARK(BM_WholeUpdateRunLessReboots)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Every file the run needs fetched, and every byte it sends uploaded through the same
// framer. Like the run, the anchor reads the two version files and
// "MD5SUMS" (the run cannot know what to fetch without them), asks the size of every
// listed file before fetching it (the run must, for its progress total and to bound each
// body), and holds every fetched body until it is sent (the run keeps all images at once
// before the first is written); what it uploads are the bytes it fetched. It also has the
// device work out each image's partition digest before the uploads and again after them,
// as the run must to plan its writes and to verify each one.
void BM_TransfersAndDeviceWork(benchmark::State& state) {
    Fixture f;
    const std::string release = f.layout.model + "/1.5.0.0-12000/";
    const std::string updater = "updater/1.7.0.0-6242/";
    std::vector<std::string> paths = {f.layout.model + "/version_v3.txt", "updater/version_v3.txt",
                                      release + "MD5SUMS"};
    constexpr size_t kVersionFiles = 2;  // the first paths; every later one is listed in them
    std::vector<std::pair<std::string, size_t>> uploads;  // name, index into paths
    for (const auto& name : sim::FirmwareImageSet("V3")) {
        uploads.emplace_back(name, paths.size());
        paths.push_back(release + name);
    }
    for (const char* name : {"manifest", "updater.bin", "manifest2"}) {
        if (std::string(name) == "updater.bin")
            uploads.emplace_back(name, paths.size());
        paths.push_back(updater + name);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Device d("1.2.0.0");
        std::vector<std::string> bodies(paths.size());
        state.ResumeTiming();
        platform::http::HttpDownload http(f.base, nullptr, 0, platform::http::kNoEvents, nullptr);
        for (size_t i = 0; i < paths.size(); ++i) {
            const bool listed = i >= kVersionFiles;
            if ((listed && !http.Head(paths[i])) || !http.Get(paths[i], bodies[i])) {
                state.SkipWithError("download failed");
                return;
            }
        }
        auto digests = [&] {
            for (const auto& name : sim::FirmwareImageSet("V3")) {
                std::string digest;
                if (!d.connection->device()->checkPartition(name, static_cast<int>(kImageSize)) ||
                    d.connection->device()->getPartitionInfo(digest) != 0 || digest.empty())
                    return false;
            }
            return true;
        };
        if (!digests()) {
            state.SkipWithError("digest request failed");
            return;
        }
        for (const auto& [name, index] : uploads) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(bodies[index].data());
            if (!d.connection->device()->uploadFile(name, bytes, bodies[index].size(), true)) {
                state.SkipWithError("upload failed");
                return;
            }
        }
        if (!digests()) {
            state.SkipWithError("digest request failed");
            return;
        }
        state.PauseTiming();
        bodies.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TransfersAndDeviceWork)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

KX_BENCH_RATIO("update run less its reboots vs its transfers + device work (at most 2x)",
               "BM_WholeUpdateRunLessReboots", "BM_TransfersAndDeviceWork", 0.5);

} // namespace
