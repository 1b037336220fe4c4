// Copying a large device file to the PC through the simulator process (kxsim over its
// socket): fetched into the run folder, passed through the gunzip transformation and saved
// into the user's folder. Measured: how much memory this process needs on top (at most
// 16 MiB, whatever the file's size: a copy that holds the file in memory is an error
// here), the simulator's peak (at most 64 MiB), and the time against the kernel copying
// the same bytes file to file, as durably as the copy saves them.
//
// Also measured: Cancel during the copy of 100,000 small files, once a few thousand have
// arrived: the seconds from the press until the busy state ends (the goal: within a
// second, however many files arrived), and until the run's files are gone (removed off
// the busy state, on a thread of their own as the page does), medians of the runs
// (KX_BENCH_REPETITIONS, as every bench).
//
// The goal is stated for 1 GiB: KX_COPY_BENCH_MIB=1024 measures that (about a minute a
// run on an idle machine, three runs). By default 64 MiB, four times the memory bound, so
// the bound still shows a file held in memory while the bench stays short enough for CI.
#include "bench/support/ProcessMemory.h"
#include "kestrix_manager/shell/LeftoverFiles.h"
#include "bench/support/Ratio.h"
#include "kestrix_manager/manage/CopyToPC.h"
#include "kestrix_manager/manage/SaveToFolder.h"
#include "sim/SimReply.h"
#include "tests/support/ChildState.h"
#include "tests/support/TempDir.h"
#include "usb/LinkLog.h"
#include "usb/SimSocketDevice.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGrowthGoalMiB = 16;
// The simulator streams the file too: its own peak stays bounded whatever the size.
constexpr double kSimPeakGoalMiB = 64;

// The peak resident memory of process `pid` in MiB; -1 when unknown.
double PeakMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) / 1024.0;
    return -1;
}

// KX_COPY_BENCH_MIB sets the size (the simulator streams the file from its folder).
uint64_t FileBytes() {
    const char* mib = std::getenv("KX_COPY_BENCH_MIB");
    const uint64_t chosen = mib ? std::strtoull(mib, nullptr, 10) : 0;
    return (chosen ? chosen : 64ull) << 20;
}

class Quiet : public manage::BusyReporter, public manage::UserQuestions {
public:
    void beginBusy(const std::string&, int) override {}
    void progress(const std::string&, int) override {}
    void showCancel(bool) override {}
    void endBusy() override {}
    bool askYesNo(const std::string&, const std::string&) override { return true; }
    void showError(const std::string&, const std::string& text) override { errors += text; }
    void showWarning(const std::string&, const std::string&) override {}
    std::string errors;
};

struct Simulator {
    Simulator() {
        fs::create_directories(dir / "device/datalog");
        device = dir / "device/datalog/big.bin";
        {
            std::ofstream out(device, std::ios::binary);
            std::vector<uint8_t> chunk(8u << 20);
            for (uint64_t at = 0; at < FileBytes(); at += chunk.size()) {
                sim::FillPattern(at, chunk.data(), chunk.size());
                out.write(reinterpret_cast<const char*>(chunk.data()),
                          static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), FileBytes() - at)));
            }
        }
        socket = (dir / "kxsim.sock").string();
        const std::string exe = std::string(KX_BINARY_DIR) + "/sim/kxsim";
        const std::string files = (dir / "device").string();
        pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "--profile", "v3", "--files", files.c_str(),
                    "--socket", socket.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        kxtest::WaitForPathOrEnd(pid, socket);
        usb::SetSpoolFolder((dir / "spool").string());
    }
    ~Simulator() {
        kxtest::StopChild(pid);
        usb::SetSpoolFolder("");
    }
    kxtest::TempDir dir;
    fs::path device;
    std::string socket;
    pid_t pid = -1;
};

Simulator& Sim() {
    static Simulator s;
    return s;
}

constexpr size_t kManyFiles = 100000;
constexpr size_t kArrivedBeforeCancel = 3000;

// The simulator holding 100,000 small logs, on its own socket.
struct ManyFilesSimulator {
    ManyFilesSimulator() {
        socket = (dir / "kxsim.sock").string();
        const std::string exe = std::string(KX_BINARY_DIR) + "/sim/kxsim";
        const std::string seed = "folder:" + std::to_string(kManyFiles);
        pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "--profile", "v3", "--seed", seed.c_str(), "--socket", socket.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 6000 && ::access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ManyFilesSimulator() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    kxtest::TempDir dir;
    std::string socket;
    pid_t pid = -1;
};

// When the busy state ended, and how far the copy's progress got ("Copying file N of ...").
class IdleClock : public Quiet {
public:
    void progress(const std::string& text, int) override {
        if (text.rfind("Copying file ", 0) == 0)
            file = std::max<size_t>(file, std::strtoul(text.c_str() + 13, nullptr, 10));
    }
    void endBusy() override { ended = Clock::now(); }
    std::atomic<size_t> file{0};
    Clock::time_point ended{};
};

std::vector<double>& CancelToIdle() {
    static std::vector<double> seconds;
    return seconds;
}

void BM_CancelCopyOfManyFiles(benchmark::State& state) {
    static ManyFilesSimulator s;
    usb::USBManagerHost host(usb::SimSocketBackendFactory(s.socket));
    if (!host.connect()) {
        state.SkipWithError("no simulator");
        return;
    }
    std::vector<manage::DeviceFile> files;
    char name[32];
    for (size_t i = 1; i <= kManyFiles; ++i) {
        std::snprintf(name, sizeof name, "log_%05zu.log", i);
        files.push_back({"datalog", name, static_cast<int64_t>(512 + (i * 613) % 3000)});
    }
    const fs::path temp = s.dir / "storage/temp";
    double removedSeconds = 0;
    for (auto _ : state) {
        kxbench::PlaceOnQuietCores({getpid(), s.pid});
        IdleClock idle;
        // With the program's own pauses: the half second that shows "The copy was cancelled."
        manage::CopyToPC copy(host, idle);
        // Pressed once a few thousand files have arrived.
        Clock::time_point pressed{};
        copy.setCancelled([&] {
            if (idle.file < kArrivedBeforeCancel)
                return false;
            if (pressed == Clock::time_point{})
                pressed = Clock::now();
            return true;
        });
        // As the page does: set aside at once, removed on a thread of its own.
        std::thread removal;
        copy.setDiscard([&](const std::string& folder) {
            if (SetAsideForRemoval(folder))
                removal = std::thread([temp] {
                    std::atomic<bool> never{false};
                    RemoveSetAsideFolders(temp, never);
                });
        });
        const auto result = copy.run(files, temp.string());
        if (removal.joinable())
            removal.join();
        const auto removed = Clock::now();
        if (!result.cancelled || pressed == Clock::time_point{} || idle.ended < pressed) {
            state.SkipWithError("the copy was not cancelled");
            break;
        }
        const double toIdle = std::chrono::duration<double>(idle.ended - pressed).count();
        CancelToIdle().push_back(toIdle);
        removedSeconds = std::chrono::duration<double>(removed - pressed).count();
        state.SetIterationTime(toIdle);
    }
    state.counters["files_arrived"] = static_cast<double>(kArrivedBeforeCancel);
    state.counters["s_until_removed"] = removedSeconds;
}
BENCHMARK(BM_CancelCopyOfManyFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CopyToPCLarge(benchmark::State& state) {
    auto& s = Sim();
    usb::USBManagerHost host(usb::SimSocketBackendFactory(s.socket));
    if (!host.connect()) {
        state.SkipWithError("no simulator");
        return;
    }
    const fs::path chosen = s.dir / "chosen";
    fs::create_directories(chosen);
    double growthMiB = 0;
    double simPeakMiB = 0;
    std::string lastLog;  // says why a copy failed
    usb::SetLinkLog([&](const std::string& line) { lastLog = line; });
    for (auto _ : state) {
        fs::remove_all(s.dir / "storage");
        fs::remove(chosen / "big.bin");
        // Each run on the cores quiet right now, this process on one and the simulator
        // on another, as its anchor is.
        kxbench::PlaceOnQuietCores({getpid(), s.pid});
        Quiet quiet;
        kxbench::ResetPeak();
        const long before = kxbench::StatusKiB("VmRSS:");
        const auto t0 = Clock::now();
        manage::CopyToPC copy(host, quiet);
        copy.setPause([](int, int) {});
        const auto result = copy.run({{"datalog", "big.bin"}}, (s.dir / "storage/temp").string());
        manage::SaveToFolder save(quiet, quiet);
        save.setPause([](int, int) {});
        const size_t saved = result.copied ? save.run(result.files, chosen.string(), result.problems) : 0;
        const auto wall = Clock::now() - t0;
        growthMiB = std::max(growthMiB, (kxbench::StatusKiB("VmHWM:") - before) / 1024.0);
        simPeakMiB = PeakMiB(s.pid);
        if (saved != 1 || fs::file_size(chosen / "big.bin") != FileBytes())
            state.SkipWithError(("copy failed: " + lastLog + " " + quiet.errors).c_str());
        else if (simPeakMiB > kSimPeakGoalMiB)
            state.SkipWithError(("simulator peak memory " + std::to_string(simPeakMiB) + " MiB, above the goal of 64 MiB").c_str());
        else if (growthMiB > kGrowthGoalMiB)
            state.SkipWithError(("peak memory growth " + std::to_string(growthMiB) + " MiB, above the goal of 16 MiB").c_str());
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
    }
    usb::SetLinkLog(nullptr);
    state.counters["peak_rss_growth_MiB"] = growthMiB;
    state.counters["growth_goal_MiB"] = kGrowthGoalMiB;
    state.counters["sim_peak_MiB"] = simPeakMiB;
    state.counters["file_MiB"] = static_cast<double>(FileBytes() >> 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}
BENCHMARK(BM_CopyToPCLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same bytes copied file to file by the kernel, twice (into the run folder, then into
// the user's folder), as the copy above writes them twice, and the second copy made
// durable before its rename into place, as the copy's save does.
void BM_KernelCopyTwiceLarge(benchmark::State& state) {
    auto& s = Sim();
    const fs::path a = s.dir / "anchor-a.bin", b = s.dir / "anchor-b.bin", part = s.dir / "anchor-b.part";
    for (auto _ : state) {
        fs::remove(a);
        fs::remove(b);
        kxbench::PlaceOnQuietCores({getpid()});
        const auto t0 = Clock::now();
        fs::copy_file(s.device, a);
        fs::copy_file(a, part);
        const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        fs::rename(part, b);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!synced)
            state.SkipWithError("fsync failed");
    }
    fs::remove(a);
    fs::remove(b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}
BENCHMARK(BM_KernelCopyTwiceLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The link through the simulator process may cost at most twenty times the disk: a large
// file then copies at well over 100 MB/s.
KX_BENCH_RATIO("copy a large file (KX_COPY_BENCH_MIB) to the PC through kxsim vs durable kernel copy", "BM_CopyToPCLarge",
               "BM_KernelCopyTwiceLarge", 0.05);

// Cancel ends the busy state within a second: the median of the runs.
KX_BENCH_BOUND([] {
    std::vector<double> runs = CancelToIdle();
    if (runs.empty())
        return std::string();
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("%-60s %8.3f s (bound 1 s, median of %zu)\n", "Cancel of a 100,000-file copy to idle", median,
                runs.size());
    return median > 1 ? "Cancel of a 100,000-file copy took " + std::to_string(median) + " s to idle" : std::string();
});
