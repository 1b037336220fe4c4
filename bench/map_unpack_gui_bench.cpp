// The Manage page's Unpack command on a map pack of 10,000 maps: the longest the GUI
// thread was held from the click on Unpack (the pack selected in the map list, its
// details shown) until the busy state has ended and the map list's reload has listed
// what was unpacked, by a probe that pings the main loop every 10 ms; once for the whole
// pack and once cancelled a few percent in. And the hold of selecting a pack of 100,000
// entries until its contents are shown in the details pane. The median of the repetitions is reported
// against the 100 ms a window may hold, failing only past a fault's bound. The X display
// is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/GuiHolds.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/QuietMainWindow.h"
#include "bench/support/StartToolkit.h"
#include "kestrix_manager/DetailsPane.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "sim/MapPackWriter.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/support/MapPacks.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kxbench::PumpUntil;
using kxbench::Settle;

constexpr int kEntries = 10000;
// A pack whose every entry is refused for its name (each is named in the run log), in a
// map folder of its own.
constexpr int kRefusedEntries = 100000;

// The main window without a device, its map section open over a folder that holds the
// pack alone; made once.
struct Setup {
    fs::path maps = fs::path(kxbench::ThePrivatePlace().store.path()) / "KXMaps";
    fs::path refusedMaps = fs::path(kxbench::ThePrivatePlace().store.path()) / "RefusedMaps";
    kxbench::QuietMainWindow window;
    bool ok = false;

    Setup() {
        fs::create_directories(maps);
        std::ofstream(maps / "big.ptp", std::ios::binary)
            << kxtest::PackOfMaps(kEntries, kxtest::MapBytes("Stage 1 for 93 octane", "Subaru WRX", "Tuning shop", 2.0f));
        sim::MapPackWriter refused;
        for (int i = 0; i < kRefusedEntries; ++i)
            refused.File("../out/refused_entry_" + std::to_string(i) + ".ptm", "x");
        fs::create_directories(refusedMaps);
        std::ofstream(refusedMaps / "refused.ptp", std::ios::binary) << refused.Finish();
        if (!window.Start("map_unpack_gui_bench", 1000, 700))
            return;
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(maps.string()));
        window.page->OnPageCommand();
        ok = Listed(1);
    }

    KXMPanel_Manage* Page() const { return window.page; }
    KXMMapListCtrl* List() const { return window.page->GetMapList(); }
    KXMProgressWindow* Progress() const { return window.frame->GetProgressWindow(); }

    // The unpack and its busy state over, and the reload after it has listed `rows` maps.
    bool Listed(long rows, std::chrono::seconds limit = std::chrono::seconds(300)) {
        return PumpUntil(
                   [&] {
                       return !Page()->IsUnpackRunning() && !window.frame->IsBusy() &&
                              !Page()->IsMapReloadRunning() && List()->GetItemCount() == rows;
                   },
                   limit) &&
               Settle();
    }

    // The pack's row selected and its details shown, as a user chooses it before Unpack.
    bool SelectPack(const std::string& name = "big.ptp") {
        for (long row = 0; row < List()->GetItemCount(); ++row)
            List()->SetItemState(row, List()->RowEntry(row)->fileName == name ? wxLIST_STATE_SELECTED : 0,
                                 wxLIST_STATE_SELECTED);
        return List()->GetSelectedItemCount() == 1 && PumpUntil([&] { return !Page()->IsMapDetailsPending(); }) &&
               Settle();
    }

    void Click(wxWindow* target, int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(click);
    }

    // The maps unpacked (whole or not), and the list back to the pack alone.
    bool Clear() {
        std::error_code ec;
        fs::remove_all(maps / "big", ec);
        Click(Page(), ID_MANAGE_REFRESH_MAPS);
        return Listed(1);
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end: the toolkit's windows go with the process
    return *setup;
}

long CountFiles(const fs::path& folder) {
    long files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files += it->is_regular_file(ec) ? 1 : 0;
    return files;
}

// One Unpack of the pack, cancelled once its gauge shows `cancelAt` percent (none: the
// whole pack), until the reload has listed every map unpacked.
void Unpack(benchmark::State& state, int cancelAt, const std::string& label) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display or window, or the pack was not listed");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (auto _ : state) {
        if (!s.SelectPack()) {
            state.SkipWithError("the pack could not be selected");
            return;
        }
        kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
        s.Click(s.Page(), ID_MANAGE_UNPACK);
        if (!s.window.frame->IsBusy()) {
            state.SkipWithError("the unpack did not start");
            return;
        }
        if (cancelAt > 0) {
            if (!PumpUntil([&] {
                    return s.Progress()->IsCancelShown() && s.Progress()->PrimaryGauge()->GetValue() >= cancelAt;
                })) {
                state.SkipWithError("the unpack showed no progress");
                return;
            }
            s.Click(s.Progress()->CancelButton(), s.Progress()->CancelButton()->GetId());
            if (!PumpUntil([&] { return !s.Page()->IsUnpackRunning(); })) {
                state.SkipWithError("the unpack did not stop");
                return;
            }
        }
        // The maps unpacked, counted once the unpack has ended (the list's count is the
        // end of the reload). The count walks the folder on this thread: the hold found so
        // far is kept aside while it runs, and the reload's measured after it.
        const bool ended = PumpUntil([&] { return !s.Page()->IsUnpackRunning(); }, std::chrono::seconds(300));
        const auto heldBefore = probe.Longest();
        const long unpacked = CountFiles(s.maps / "big");
        probe.Reset();
        const bool listed = ended && s.Listed(1 + unpacked);
        const auto held = std::max(heldBefore, probe.Longest());
        probe.Stop();
        state.PauseTiming();
        const bool cleared = s.Clear();
        state.ResumeTiming();
        if (!listed || !cleared || (cancelAt > 0 ? unpacked >= kEntries : unpacked != kEntries)) {
            state.SkipWithError("the unpack or the reload after it did not end as it should");
            return;
        }
        kxbench::RecordHold(state, label, held);
        state.counters["unpacked"] = static_cast<double>(unpacked);
    }
}

void BM_UnpackPackOf10000GuiHold(benchmark::State& state) {
    Unpack(state, 0, "unpack of a pack of 10,000 maps and the reload");
}
void BM_UnpackPackOf10000CancelledGuiHold(benchmark::State& state) {
    Unpack(state, 5, "unpack of 10,000 maps cancelled at 5%, the reload");
}

// The folder of the refused pack for a bench, the maps' folder again after it.
struct RefusedFolder {
    Setup& s;
    explicit RefusedFolder(Setup& setup) : s(setup) { Show(s.refusedMaps); }
    ~RefusedFolder() { Show(s.maps); }
    void Show(const fs::path& folder) {
        // As the folder field sets it: the list starts afresh with the new folder.
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(folder.string()));
        WriteConfigInt("/Globals/ResetInternalMapList", 1);
        s.Click(s.Page(), ID_MANAGE_REFRESH_MAPS);
        s.Listed(1);
    }
};

// Selecting the pack of 100,000 entries in the map list: the longest hold from the
// selection until its contents are shown in the details pane and the window is idle.
void BM_SelectPackOf100000GuiHold(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display or window, or the packs were not listed");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    RefusedFolder folder(s);
    const DetailsPane& pane = s.Page()->MapDetailsPane();
    for (auto _ : state) {
        // Nothing selected first: the pane empty, the pack read afresh.
        s.List()->SetItemState(0, 0, wxLIST_STATE_SELECTED);
        if (!PumpUntil([&] { return pane.detailsText->IsEmpty() && !s.Page()->IsPackContentsLoading(); }) ||
            !kxbench::Settle()) {
            state.SkipWithError("the selection could not be cleared");
            return;
        }
        kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
        const bool shown = s.SelectPack("refused.ptp") && PumpUntil([&] {
            return !s.Page()->IsPackContentsLoading() && pane.nameLabel->GetLabel() == "Map Pack Includes:";
        }, std::chrono::seconds(300)) && kxbench::Settle();
        const auto held = probe.Longest();
        probe.Stop();
        if (!shown) {
            state.SkipWithError("the pack's contents were not shown");
            return;
        }
        kxbench::RecordHold(state, "selecting a pack of 100,000 entries, its details shown", held);
        state.counters["lines"] = static_cast<double>(pane.detailsText->GetNumberOfLines());
    }
}

// Unpack of the pack of refused entries: the longest hold until the reload after it has
// listed the packs again, and how much the process's peak memory grew meanwhile.
void BM_UnpackPackOf100000RefusedGuiHold(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display or window, or the packs were not listed");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    RefusedFolder folder(s);
    for (auto _ : state) {
        // The pack's contents shown in the details pane before the unpack starts: their
        // 100,000 lines are the pane's, not the unpack's.
        if (!s.SelectPack("refused.ptp") || !PumpUntil([&] {
                return !s.Page()->IsPackContentsLoading() &&
                       s.Page()->MapDetailsPane().nameLabel->GetLabel() == "Map Pack Includes:";
            }, std::chrono::seconds(300)) || !kxbench::Settle()) {
            state.SkipWithError("the pack could not be selected");
            return;
        }
        const long before = kxbench::StatusKiB("VmRSS:");
        kxbench::ResetPeak();
        kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
        s.Click(s.Page(), ID_MANAGE_UNPACK);
        if (!s.window.frame->IsBusy()) {
            state.SkipWithError("the unpack did not start");
            return;
        }
        const bool ended = PumpUntil([&] { return !s.Page()->IsUnpackRunning(); }, std::chrono::seconds(300));
        const bool listed = ended && s.Listed(1);
        const auto held = probe.Longest();
        probe.Stop();
        const long peak = kxbench::StatusKiB("VmHWM:");
        if (!listed) {
            state.SkipWithError("the unpack or the reload after it did not end as it should");
            return;
        }
        kxbench::RecordHold(state, "unpack of a pack of 100,000 refused entries, the reload", held);
        state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
    }
}

} // namespace

// Each run takes seconds: one a repetition.
BENCHMARK(BM_UnpackPackOf10000GuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackPackOf10000CancelledGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectPackOf100000GuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackPackOf100000RefusedGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
