#pragma once
// Declares that benchmark `subject` is measured against `anchor` in the same run.
// At the end the ratio of their throughputs (bytes or items per second, else the
// inverse of the real time) is printed beside the target. A ratio below target is
// reported, not failed: speed on a shared machine is a measurement, not a test.
// A fixed anchor rate (bytes per second, e.g. a USB wire) stands in for an anchor
// benchmark where a figure must be shown against an outside speed.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kxbench {

struct RatioSpec {
    std::string label;
    std::string subject;
    std::string anchor;
    double target;  // subject/anchor must be at least this (throughput sense)
    double anchorRate = 0;  // > 0: the anchor is this many bytes per second
};

int RegisterRatio(const RatioSpec& spec);

// Names benchmarks (a regular expression) that run on one thread and start nothing:
// they run once on each core the bench may use, pinned there, and their figure is
// the mean over the cores without the fastest and the slowest. The cores of a shared
// machine differ, and a process keeps to one core, so a single process's figure says
// more about its core than about the code; a subject and its anchor given here
// should be given together.
int RunOnEachCore(const std::string& benchmarks);

// Runs the whole bench in `count` processes, one after another, and takes each ratio
// as the median of theirs. Where one process's repetitions agree with each other but
// not with the next process's (where its memory landed, how fast the host ran its
// cores then), a single process's ratio says more about that process than the code.
int RunInProcesses(int count);

// Places each process given (every thread it has, and so every thread it starts
// later) on a core of its own, in order from the first core the bench may use, for
// the rest of the run; or, `together`, all of them on that first core. Processes that
// talk to each other otherwise land on whichever cores are free, which differ in speed
// from run to run.
void PlaceProcesses(const std::vector<int>& pids, bool together = false);

// Places each process given on a core of its own, choosing the cores this bench may use
// that were idle the most over the last fifth of a second: on a shared machine a fixed
// core may be busy with other programs for the whole of one side's run.
void PlaceOnQuietCores(const std::vector<int>& pids);

// Declares a bound the bench checks itself once every benchmark has run: `check`
// returns an empty text when the bound holds, else what went past it; the bench then
// says so and fails. For bounds that only a fault reaches, not a speed compared on a
// shared machine.
int RegisterBound(std::function<std::string()> check);

// The goal of a hold of the GUI thread (a window answers within 100 ms) and the bound that
// only a fault reaches: work that belongs on a worker run on the GUI thread holds it for
// seconds, while a busy two-core machine makes a sound hold two or three times longer.
constexpr double kHoldGoalMs = 100;
constexpr double kHoldFaultMs = 1000;

// Prints the median of how long the user waited in each repetition for `what`
// (milliseconds) against the same goal; returns what went past `boundMs` (the fault
// bound unless given), else an empty text (for RegisterBound).
std::string ReportWait(const std::string& what, const std::vector<double>& waitsMs, double boundMs = kHoldFaultMs);
// The same for a measurement's holds of the GUI thread.
std::string ReportHold(const std::string& label, const std::vector<double>& holdsMs);
// The same for each measurement by its label, what went past joined with "; ".
std::string ReportHolds(const std::map<std::string, std::vector<double>>& holdsMs);
} // namespace kxbench

#define KX_BENCH_CONCAT2(a, b) a##b
#define KX_BENCH_CONCAT(a, b) KX_BENCH_CONCAT2(a, b)
#define KX_BENCH_RATIO(label, subject, anchor, target) \
    static int KX_BENCH_CONCAT(kx_ratio_, __LINE__) = \
        ::kxbench::RegisterRatio({label, subject, anchor, target})
#define KX_BENCH_EACH_CORE(benchmarks) \
    static int KX_BENCH_CONCAT(kx_each_core_, __LINE__) = ::kxbench::RunOnEachCore(benchmarks)
#define KX_BENCH_PROCESSES(count) \
    static int KX_BENCH_CONCAT(kx_processes_, __LINE__) = ::kxbench::RunInProcesses(count)
#define KX_BENCH_RATE(label, subject, bytesPerSecond, target) \
    static int KX_BENCH_CONCAT(kx_ratio_, __LINE__) = \
        ::kxbench::RegisterRatio({label, subject, "", target, bytesPerSecond})
#define KX_BENCH_BOUND(check) \
    static int KX_BENCH_CONCAT(kx_bound_, __LINE__) = ::kxbench::RegisterBound(check)
