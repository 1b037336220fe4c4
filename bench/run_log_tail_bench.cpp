// Starting the run log keeps the last 350 lines of the previous one. Read from the
// file's end, the cost must stay near GNU tail's, however large the old log grew.
#include "bench/support/Ratio.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "kestrix_manager/shell/TextFileLines.h"
#include "platform/DesktopLaunch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A 100 MB log of ordinary lines, made once.
const std::string& BigLog() {
    static std::string path = [] {
        char folder[] = "/tmp/kx-logbench-XXXXXX";
        std::string p = std::string(mkdtemp(folder)) + "/log.txt";
        std::FILE* f = std::fopen(p.c_str(), "w");
        std::string line;
        std::size_t written = 0;
        for (unsigned long i = 0; written < (100u << 20); ++i) {
            line = "12:34:56: VREX API Update Operation: step " + std::to_string(i) +
                   " of the firmware update finished, device answered OK\n";
            std::fwrite(line.data(), 1, line.size(), f);
            written += line.size();
        }
        std::fclose(f);
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(BigLog()).parent_path()); });
        return p;
    }();
    return path;
}

std::vector<std::string> OursTail() {
    int fd = open(BigLog().c_str(), O_RDONLY | O_CLOEXEC);
    kxm::TailLines t = kxm::TailTextFileLines(fd, kxm::kRunLogKeptLines, kxm::kRunLogMaxLineBytes);
    close(fd);
    return t.lines;
}

// tail -n 350, its output read through a pipe and split into lines.
std::vector<std::string> GnuTail() {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string count = std::to_string(kxm::kRunLogKeptLines);
    const char* argv[] = {"tail", "-n", count.c_str(), BigLog().c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "tail", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            lines.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

void BM_RunLogTail(benchmark::State& state) {
    if (OursTail() != GnuTail()) {
        state.SkipWithError("kept lines differ from tail -n 350");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(OursTail());
    state.SetItemsProcessed(state.iterations());
}

void BM_TailCommand(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GnuTail());
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_RunLogTail)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TailCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
KX_BENCH_RATIO("run log tail of 100 MB vs tail -n 350", "BM_RunLogTail", "BM_TailCommand", 0.5);
