#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kxbench {

static std::vector<RatioSpec>& Specs() {
    static std::vector<RatioSpec> specs;
    return specs;
}

int RegisterRatio(const RatioSpec& spec) {
    Specs().push_back(spec);
    return 0;
}

static std::string& EachCore() {
    static std::string names;
    return names;
}

int RunOnEachCore(const std::string& benchmarks) {
    EachCore() += (EachCore().empty() ? "" : "|") + benchmarks;
    return 0;
}

static std::vector<std::function<std::string()>>& Bounds() {
    static std::vector<std::function<std::string()>> bounds;
    return bounds;
}

int RegisterBound(std::function<std::string()> check) {
    Bounds().push_back(std::move(check));
    return 0;
}

static int& Processes() {
    static int count = 1;
    return count;
}

int RunInProcesses(int count) {
    Processes() = std::max(1, count);
    return 0;
}

std::string ReportWait(const std::string& what, const std::vector<double>& waitsMs, double boundMs) {
    std::vector<double> sorted = waitsMs;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::printf("%-60s %8.1f ms (goal %.0f ms) %s\n", what.c_str(), median, kHoldGoalMs,
                sorted.empty() ? "not measured" : median <= kHoldGoalMs ? "ok" : "ABOVE GOAL");
    if (median <= boundMs)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, ": %.0f ms (a fault's bound: %.0f ms)", median, boundMs);
    return what + text;
}

std::string ReportHold(const std::string& label, const std::vector<double>& holdsMs) {
    return ReportWait("GUI thread held, " + label, holdsMs);
}

std::string ReportHolds(const std::map<std::string, std::vector<double>>& holdsMs) {
    std::string exceeded;
    for (const auto& [label, holds] : holdsMs) {
        const std::string past = ReportHold(label, holds);
        if (!past.empty())
            exceeded += (exceeded.empty() ? "" : "; ") + past;
    }
    return exceeded;
}

namespace {

// Throughput of each repetition of a benchmark: bytes/s, else items/s, else 1/real
// time. A benchmark's figure is the median of its repetitions; one run on each core
// counts by the mean of its cores without the fastest and the slowest.
struct Collector : benchmark::ConsoleReporter {
    std::map<std::string, std::vector<double>> speeds;
    std::set<std::string> onEachCore;
    bool eachCorePass = false;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            double v = 0;
            auto b = r.counters.find("bytes_per_second");
            auto i = r.counters.find("items_per_second");
            if (b != r.counters.end())
                v = b->second.value;
            else if (i != r.counters.end())
                v = i->second.value;
            else if (r.GetAdjustedRealTime() > 0)
                v = 1.0 / r.GetAdjustedRealTime();
            speeds[r.run_name.str()].push_back(v);
            if (eachCorePass)
                onEachCore.insert(r.run_name.str());
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The cores of a shared machine fall into speed groups (here half of them take 1.5
// to 2 times as long on memory-heavy code), and a core can change group between runs.
// The median of an even number of cores then jumps from one group to the other when
// one core does; a mean moves by that core's share, and leaving out the fastest and
// the slowest keeps one busy moment from counting.
double TrimmedMean(std::vector<double> v) {
    if (v.size() < 5)
        return Median(v);
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (size_t i = 1; i + 1 < v.size(); ++i)
        sum += v[i];
    return sum / static_cast<double>(v.size() - 2);
}

double Find(const Collector& c, const std::string& name) {
    for (const auto& [k, v] : c.speeds)
        if (k == name || k.rfind(name + "/", 0) == 0)
            return c.onEachCore.count(k) ? TrimmedMean(v) : Median(v);
    return 0;
}

} // namespace
} // namespace kxbench

namespace {

// The cores this process may run on, in order.
std::vector<int> AllowedCores(cpu_set_t& mask) {
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask))
            cores.push_back(c);
    return cores;
}

// Thread tid (0: the calling one) onto core.
void Pin(int tid, int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(tid, sizeof one, &one);
}

// Every thread of process pid onto core.
void PlaceProcess(int pid, int core) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        Pin(std::stoi(task.path().filename().string()), core);
}

bool Given(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(flag, 0) == 0)
            return true;
    return false;
}

// May run more than once; the library keeps pointers into the arguments (the
// program's name), so every set of arguments it was given lives to the end.
void Initialize(const std::vector<std::string>& extra, int argc, char** argv) {
    static std::list<std::vector<std::string>> given;
    auto& kept = given.emplace_back(argv + 1, argv + argc);
    kept.insert(kept.end(), extra.begin(), extra.end());
    std::vector<char*> args{argv[0]};
    for (auto& a : kept)
        args.push_back(a.data());
    args.push_back(nullptr);
    int n = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
}

} // namespace

namespace {

// Idle ticks of each core so far (/proc/stat's idle and iowait columns).
std::map<int, unsigned long long> IdleTicks() {
    std::map<int, unsigned long long> idle;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        int core = -1;
        unsigned long long user, nice, system, idleTicks, iowait;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &core, &user, &nice, &system, &idleTicks,
                        &iowait) == 6)
            idle[core] = idleTicks + iowait;
    }
    return idle;
}

} // namespace

void kxbench::PlaceOnQuietCores(const std::vector<int>& pids) {
    cpu_set_t all;
    auto cores = AllowedCores(all);
    const auto before = IdleTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto after = IdleTicks();
    auto idleOf = [&](int core) {
        const auto b = before.find(core), a = after.find(core);
        return b == before.end() || a == after.end() ? 0ull : a->second - b->second;
    };
    std::stable_sort(cores.begin(), cores.end(), [&](int x, int y) { return idleOf(x) > idleOf(y); });
    for (size_t i = 0; i < pids.size() && !cores.empty(); ++i)
        PlaceProcess(pids[i], cores[i % cores.size()]);
}

void kxbench::PlaceProcesses(const std::vector<int>& pids, bool together) {
    cpu_set_t all;
    const auto cores = AllowedCores(all);
    for (size_t i = 0; i < pids.size() && !cores.empty(); ++i)
        PlaceProcess(pids[i], cores[together ? 0 : i % cores.size()]);
}

namespace {

// Three significant digits, so a small ratio and its target never both read 0.00.
std::string Times(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3gx", v);
    return std::string(b);
}

void PrintHeader(const std::string& title) {
    std::printf("\n%-60s %10s %10s %s\n", title.c_str(), "measured", "target", "");
}

void PrintVerdict(const kxbench::RatioSpec& s, double r) {
    if (r <= 0) {
        std::printf("%-60s %10s %10s (not measured)\n", s.label.c_str(), "-", Times(s.target).c_str());
        return;
    }
    std::printf("%-60s %10s %10s %s\n", s.label.c_str(), Times(r).c_str(), Times(s.target).c_str(),
                r >= s.target ? "ok" : "BELOW TARGET");
}

constexpr const char* kProcessVariable = "KX_BENCH_PROCESS";
constexpr const char* kRatiosVariable = "KX_BENCH_RATIOS";

// Runs this bench again in `count` child processes, one after another, each writing its
// ratios (one per line, in the order of the table) to a file of its own; each ratio is
// then the median of the children's. 1 when a child could not be run.
int RunChildren(int count, char** argv) {
    std::map<size_t, std::vector<double>> ratios;
    const std::string folder = std::filesystem::temp_directory_path().string();
    for (int k = 1; k <= count; ++k) {
        const std::string file = folder + "/kx-bench-ratios-" + std::to_string(getpid()) + "-" + std::to_string(k);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            setenv(kProcessVariable, (std::to_string(k) + " of " + std::to_string(count)).c_str(), 1);
            setenv(kRatiosVariable, file.c_str(), 1);
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::remove(file.c_str());
            std::fprintf(stderr, "bench process %d of %d failed\n", k, count);
            return 1;
        }
        std::ifstream in(file);
        double r = 0;
        for (size_t i = 0; in >> r; ++i)
            ratios[i].push_back(r);
        std::remove(file.c_str());
    }
    PrintHeader("ratio (median of " + std::to_string(count) + " processes)");
    const auto& specs = kxbench::Specs();
    for (size_t i = 0; i < specs.size(); ++i) {
        std::vector<double> measured;
        for (double r : ratios[i])
            if (r > 0)
                measured.push_back(r);
        PrintVerdict(specs[i], measured.size() == ratios[i].size() ? kxbench::Median(measured) : 0);
    }
    return 0;
}

} // namespace

// Repetitions of every benchmark: KX_BENCH_REPETITIONS, at least three (a median of
// three still sets one busy moment aside), five unless told otherwise. CI on a small
// machine asks for fewer to fit its time; every figure stays a median.
size_t Repetitions() {
    const char* given = std::getenv("KX_BENCH_REPETITIONS");
    const long n = given ? std::strtol(given, nullptr, 10) : 5;
    return static_cast<size_t>(std::max(3L, n));
}

int main(int argc, char** argv) {
    // On a shared machine the load changes while a bench runs. Unless told otherwise,
    // every benchmark runs five times, the repetitions of all of them shuffled
    // together, so a subject and its anchor see the same conditions and a ratio is
    // taken between medians rather than between two single moments.
    // Asked for particular benchmarks or repetitions, it runs just what it was asked.
    const bool repetitionsGiven = Given(argc, argv, "--benchmark_repetitions");
    const bool asked = repetitionsGiven || Given(argc, argv, "--benchmark_filter");
    const std::string eachCore = asked ? std::string() : kxbench::EachCore();
    const char* process = std::getenv(kProcessVariable);
    const size_t repetitions = Repetitions();
    // Fewer repetitions, fewer processes in proportion (at least two: their median is
    // their mean, and one process is not a verdict for a bench that asked for more).
    const int processes = kxbench::Processes() <= 1
                              ? 1
                              : std::max(2, static_cast<int>((kxbench::Processes() * repetitions + 4) / 5));
    if (!asked && !process && processes > 1)
        return RunChildren(std::min(processes, kxbench::Processes()), argv);
    kxbench::Collector collector;
    {
        std::vector<std::string> extra;
        if (!repetitionsGiven)
            extra = {"--benchmark_repetitions=" + std::to_string(repetitions),
                     "--benchmark_enable_random_interleaving=true"};
        Initialize(extra, argc, argv);
        if (eachCore.empty()) {
            benchmark::RunSpecifiedBenchmarks(&collector);
        } else {
            // Where every benchmark runs on each core, this pass finds none; the
            // library's complaint about that is no news.
            std::ostringstream said;
            auto* kept = std::cerr.rdbuf(said.rdbuf());
            benchmark::RunSpecifiedBenchmarks(&collector, "-(" + eachCore + ")");
            std::cerr.rdbuf(kept);
            std::istringstream lines(said.str());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("Failed to match any benchmarks", 0) != 0)
                    std::cerr << line << '\n';
        }
    }
    if (!eachCore.empty()) {
        // Once on each core (up to twelve), at least as often as the repetitions, in the
        // same order of cores every run, so every run takes its figure over the same cores.
        cpu_set_t all;
        const auto cores = AllowedCores(all);
        Initialize({"--benchmark_repetitions=1", "--benchmark_enable_random_interleaving=true"}, argc, argv);
        const size_t passes = std::max<size_t>(repetitions, std::min<size_t>(cores.size(), 12));
        collector.eachCorePass = true;
        for (size_t p = 0; p < passes; ++p) {
            if (!cores.empty())
                Pin(0, cores[p % cores.size()]);
            benchmark::RunSpecifiedBenchmarks(&collector, eachCore);
        }
        if (!cores.empty())
            sched_setaffinity(0, sizeof all, &all);
    }
    benchmark::Shutdown();
    const char* ratiosFile = std::getenv(kRatiosVariable);
    std::ofstream ratios;
    if (process && ratiosFile)
        ratios.open(ratiosFile);
    PrintHeader(process ? std::string("ratio in process ") + process : std::string("ratio"));
    for (const auto& s : kxbench::Specs()) {
        const double a = s.anchorRate > 0 ? s.anchorRate : kxbench::Find(collector, s.anchor);
        const double b = kxbench::Find(collector, s.subject);
        const double r = a > 0 && b > 0 ? b / a : 0;
        if (ratios.is_open()) {
            ratios << r << '\n';
            // One process's figure is not the bench's verdict: the parent gives that.
            std::printf("%-60s %10s %10s\n", s.label.c_str(), r > 0 ? Times(r).c_str() : "-", Times(s.target).c_str());
        } else {
            PrintVerdict(s, r);
        }
    }
    int failed = 0;
    for (const auto& check : kxbench::Bounds()) {
        const std::string exceeded = check();
        if (!exceeded.empty()) {
            std::printf("BOUND EXCEEDED: %s\n", exceeded.c_str());
            failed = 1;
        }
    }
    return failed;
}
