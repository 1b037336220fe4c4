#pragma once
// The longest hold of the GUI thread in each repetition of a bench's measurements, by
// what was measured. Once every benchmark has run, the median of each is told against
// the 100 ms goal, and the bench fails past a fault's bound (ReportHolds).
#include "bench/support/Ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kxbench {

// Milliseconds, one a repetition, by label.
inline std::map<std::string, std::vector<double>>& GuiHolds() {
    static std::map<std::string, std::vector<double>> holds;
    return holds;
}

// Told at the end of every bench that measures holds.
inline const int kGuiHoldsReported = RegisterBound([] { return ReportHolds(GuiHolds()); });

// One repetition's longest hold: the repetition's time (no shorter than the probe's 1 ms,
// so no figure is infinite), a counter beside it, and its place among the label's holds.
inline void RecordHold(benchmark::State& state, const std::string& label,
                       std::chrono::duration<double, std::milli> held) {
    state.SetIterationTime(std::max(held.count() / 1000, 0.001));
    state.counters["longest_hold_ms"] = held.count();
    GuiHolds()[label].push_back(held.count());
}

// The GUI thread's own processor time for one thing the user does, one a repetition, by
// label. Other programs' load does not stretch it (the thread waiting for a core uses
// none), so its median is bound at the goal itself: past 100 ms is a fault, not a busy
// machine.
inline std::map<std::string, std::vector<double>>& GuiCpuHolds() {
    static std::map<std::string, std::vector<double>> holds;
    return holds;
}

inline const int kGuiCpuHoldsReported = RegisterBound([] {
    std::string exceeded;
    for (const auto& [label, holds] : GuiCpuHolds()) {
        const std::string past = ReportWait("GUI thread's processor time, " + label, holds, kHoldGoalMs);
        if (!past.empty())
            exceeded += (exceeded.empty() ? "" : "; ") + past;
    }
    return exceeded;
});

inline void RecordCpuHold(benchmark::State& state, const std::string& label,
                          std::chrono::duration<double, std::milli> used) {
    state.SetIterationTime(std::max(used.count() / 1000, 0.001));
    state.counters["gui_cpu_ms"] = used.count();
    GuiCpuHolds()[label].push_back(used.count());
}

} // namespace kxbench
