// Starting the run log keeps the last 350 lines of the previous one. Read from the
// file's end, the cost must stay near GNU tail's, however large the old log grew.
#include "bench/support/Ratio.h"
#include "kestrix_manager/shell/ShellStorage.h"
#include "kestrix_manager/shell/TextFileLines.h"
#include "platform/DesktopLaunch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A 100 MB log of ordinary lines, made once in a private folder that goes with the
// program (the folder's owner removes it, so its path is still known then).
class BigLogFile {
public:
    BigLogFile() {
        char folder[] = "/tmp/kx-logbench-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        folder_ = folder;
        path_ = folder_ + "/log.txt";
        std::FILE* f = std::fopen(path_.c_str(), "w");
        std::string line;
        std::size_t written = 0;
        for (unsigned long i = 0; f && written < (100u << 20); ++i) {
            line = "12:34:56: VREX API Update Operation: step " + std::to_string(i) +
                   " of the firmware update finished, device answered OK\n";
            std::fwrite(line.data(), 1, line.size(), f);
            written += line.size();
        }
        if (f)
            std::fclose(f);
    }
    ~BigLogFile() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

const std::string& BigLog() {
    static const BigLogFile log;
    return log.path();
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

// What tail does for a regular file, in process: read 8 KiB blocks backwards from the
// end until 350 line feeds (not counting a final one) are behind, then split what
// follows into lines.
std::vector<std::string> TailEquivalent() {
    const std::size_t want = kxm::kRunLogKeptLines;
    int fd = open(BigLog().c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string tail;
    std::vector<char> block(8192);
    off_t at = size;
    std::size_t feeds = 0;
    std::size_t start = std::string::npos;
    while (at > 0 && start == std::string::npos) {
        const off_t n = std::min<off_t>(at, static_cast<off_t>(block.size()));
        at -= n;
        if (pread(fd, block.data(), static_cast<std::size_t>(n), at) != n)
            break;
        tail.insert(0, block.data(), static_cast<std::size_t>(n));
        for (std::size_t i = static_cast<std::size_t>(n); i-- > 0;) {
            if (tail[i] != '\n' || (at + static_cast<off_t>(i) == size - 1))
                continue;
            if (++feeds == want) {
                start = i + 1;
                break;
            }
        }
    }
    close(fd);
    if (start == std::string::npos)
        start = 0;
    std::vector<std::string> lines;
    for (std::size_t i = start; i < tail.size(); ++i) {
        if (tail[i] == '\n') {
            lines.push_back(tail.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

void BM_RunLogTail(benchmark::State& state) {
    const auto gnu = GnuTail();
    if (OursTail() != gnu || TailEquivalent() != gnu) {
        state.SkipWithError("kept lines differ from tail -n 350");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(OursTail());
    state.SetItemsProcessed(state.iterations());
}

// The anchor: tail's own work without starting a process (the start of `tail` was
// most of its time, which measured the process start rather than reading a tail).
void BM_TailInProcess(benchmark::State& state) {
    TailEquivalent();  // warm: the file's last pages in the cache for both sides
    for (auto _ : state)
        benchmark::DoNotOptimize(TailEquivalent());
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_RunLogTail)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TailInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();
KX_BENCH_RATIO("run log tail of 100 MB vs tail's reading in process", "BM_RunLogTail", "BM_TailInProcess", 0.5);
