#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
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

namespace {

// Throughput of each repetition of a benchmark: bytes/s, else items/s, else 1/real
// time. A benchmark's figure is the median of its repetitions.
struct Collector : benchmark::ConsoleReporter {
    std::map<std::string, std::vector<double>> speeds;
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

double Find(const std::map<std::string, std::vector<double>>& m, const std::string& name) {
    for (const auto& [k, v] : m)
        if (k == name || k.rfind(name + "/", 0) == 0)
            return Median(v);
    return 0;
}

} // namespace
} // namespace kxbench

int main(int argc, char** argv) {
    // On a shared machine the load changes while a bench runs. Unless told otherwise,
    // every benchmark runs three times, the repetitions of all of them shuffled
    // together, so a subject and its anchor see the same conditions and a ratio is
    // taken between medians rather than between two single moments.
    std::vector<char*> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i)
        repetitionsGiven |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    static char repetitions[] = "--benchmark_repetitions=3";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitionsGiven) {
        args.push_back(repetitions);
        args.push_back(interleave);
    }
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    kxbench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // Three significant digits, so a small ratio and its target never both read 0.00.
    auto fmt = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3gx", v);
        return std::string(b);
    };
    std::printf("\n%-60s %10s %10s %s\n", "ratio", "measured", "target", "");
    for (const auto& s : kxbench::Specs()) {
        double a = s.anchorRate > 0 ? s.anchorRate : kxbench::Find(collector.speeds, s.anchor);
        double b = kxbench::Find(collector.speeds, s.subject);
        if (a <= 0 || b <= 0) {
            std::printf("%-60s %10s %10s (not measured)\n", s.label.c_str(), "-", fmt(s.target).c_str());
            continue;
        }
        double r = b / a;
        std::printf("%-60s %10s %10s %s\n", s.label.c_str(), fmt(r).c_str(), fmt(s.target).c_str(),
                    r >= s.target ? "ok" : "BELOW TARGET");
    }
    return 0;
}
