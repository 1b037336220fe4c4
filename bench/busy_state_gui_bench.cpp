// The main window's busy state: a flow's begin and end, as a worker posts them, with the
// Manage page's map section open over 30,000 maps, against the same with the section
// closed. The figure is the longest the GUI thread was held from the begin until the
// window is idle and drawn again, by a probe that pings the main loop every 5 ms; each
// repetition is the median of seven begin/end cycles. The window must never hold the GUI
// thread for 100 ms. The X display is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/OwnXvfb.h"
#include "bench/support/PageCacheFolder.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/QuietMainWindow.h"
#include "bench/support/Ratio.h"
#include "bench/support/StartToolkit.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/shell/BusyFlows.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMaps = 30000;
constexpr int kCycles = 7;

using kxbench::PumpOnce;
using kxbench::PumpUntil;

using kxbench::Settle;

// A display, the toolkit and the main window, started without a device and with every
// server refused, its Manage page over a folder of 30,000 maps (a hundred to a folder);
// made once.
struct Setup {
    std::string maps = kxbench::ThePrivatePlace().store / "KXMaps";
    kxbench::QuietMainWindow window;
    KXMFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    bool ok = false;

    Setup() {
        const std::string bytes = kxtest::MapBytes("Stage 1 for 93 octane", "Subaru WRX", "Tuning shop", 2.0f);
        for (int i = 0; i < kMaps; ++i) {
            const fs::path path = fs::path(maps) / ("vehicle" + std::to_string(i / 100)) / ("map" + std::to_string(i) + ".ptm");
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes;
        }
        if (!window.Start("busy_state_gui_bench", 1000, 700))
            return;
        frame = window.frame;
        page = window.page;
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(maps));
        ok = ShowMapSection(true) && ShowMapSection(false);
    }

    bool ShowMapSection(bool show) {
        if (page->IsMapSectionShown() != show)
            page->OnPageCommand();
        return PumpUntil([&] {
                   return page->IsMapSectionShown() == show && !page->IsMapReloadRunning() && !frame->IsBusy() &&
                          (!show || page->GetMapList()->GetItemCount() == kMaps);
               }) &&
               Settle();
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end: the toolkit's windows go with the process
    return *setup;
}

// The median longest hold of each repetition, in ms, by map section.
std::vector<double>& Holds(bool open) {
    static std::vector<double> holds[2];
    return holds[open ? 1 : 0];
}

// One begin and end of a flow's busy state, posted as a worker does; the longest hold
// of the GUI thread until the window is idle and drawn again, or a negative time when the
// window did not follow.
double BusyCycle(Setup& s) {
    kxm::BusyHold hold;
    kxtest::MainLoopProbe probe(std::chrono::milliseconds(5));
    PostBeginBusy(s.frame, hold, "Transferring files to Kestrix...", 0);
    if (!PumpUntil([&] { return s.frame->IsBusy() && s.frame->GetProgressWindow()->IsShownOnScreen(); }) || !Settle())
        return -1;
    PostEndBusy(s.frame, hold);
    if (!PumpUntil([&] { return !s.frame->IsBusy() && !s.frame->GetProgressWindow()->IsShown(); }) || !Settle())
        return -1;
    return std::chrono::duration<double, std::milli>(probe.Longest()).count();
}

void Run(benchmark::State& state, bool open) {
    Setup& s = TheSetup();
    if (!s.ok || !s.ShowMapSection(open)) {
        state.SkipWithError("no display or window, or the maps were not listed");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (auto _ : state) {
        std::vector<double> holds;
        for (int i = 0; i < kCycles; ++i) {
            const double held = BusyCycle(s);
            if (held < 0) {
                state.SkipWithError("the window did not take the busy state or leave it");
                return;
            }
            holds.push_back(held);
        }
        std::sort(holds.begin(), holds.end());
        const double median = holds[holds.size() / 2];
        state.SetIterationTime(median / 1000);
        Holds(open).push_back(median);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BusyBeginEndMapSectionOpen(benchmark::State& state) { Run(state, true); }
void BM_BusyBeginEndMapSectionClosed(benchmark::State& state) { Run(state, false); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

// The anchor first: the section closed, as the window starts.
BENCHMARK(BM_BusyBeginEndMapSectionClosed)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyBeginEndMapSectionOpen)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

KX_BENCH_RATIO("busy begin/end hold, map section open vs closed", "BM_BusyBeginEndMapSectionOpen",
               "BM_BusyBeginEndMapSectionClosed", 0.3);
KX_BENCH_RATE("longest GUI hold, busy begin/end with the map section open, vs 100 ms",
              "BM_BusyBeginEndMapSectionOpen", 1 / 0.100, 1.0);

// The GUI thread never holds for 100 ms: in the median repetition.
KX_BENCH_BOUND([] {
    const double open = Median(Holds(true));
    const double closed = Median(Holds(false));
    std::printf("%-60s %8.1f ms (bound 100 ms)\n", "GUI thread held, busy begin/end, map section open", open);
    std::printf("%-60s %8.1f ms\n", "GUI thread held, busy begin/end, map section closed", closed);
    return open > 100 ? "a busy begin and end held the GUI thread " + std::to_string(open) + " ms" : std::string();
});
