// The Manage page's lists. The device list: 8 folders of 500 files listed through the
// simulator process, and the list filled from that listing. The fill, from the completion
// event to the drawn list, against the simulator's listing of the same files; and the
// longest gap between the ticks of a 10 ms timer while the page lists and fills (the
// event loop must never stall for 100 ms); and 100,000 files, every one selected, kept
// selected through filter changes and refreshes. The map list: the details of a selected pack
// of 10,000 maps, read from a cold page cache, the GUI thread's longest hold from the
// selection to the names shown. The X display is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/StartToolkit.h"
#include "bench/support/OwnXvfb.h"
#include "bench/support/GuiHolds.h"
#include "bench/support/SimulatorPage.h"
#include "kestrix_manager/DetailsPane.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/DeviceListing.h"
#include "kestrix_manager/manage/MapSelectionDetails.h"
#include "sim/MapPackWriter.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <fstream>
#include <unistd.h>


namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The page's questions answered at once (500 maps bring the maps warning).
class QuietPrompts : public KXMPagePrompts {
public:
    int Message(wxWindow*, const wxString&, const wxString&, long) override { return wxID_OK; }
};

// A display and the toolkit, made once for the whole run; the X server of our own is
// ended at exit.
struct Display {
    static kxbench::OwnXvfb& Owned() {
        static kxbench::OwnXvfb xvfb;
        return xvfb;
    }
    bool ok = false;

    Display() {
        Owned();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        // The settings the pages write go to a home of the bench's own.
        static kxtest::TempDir home;
        setenv("HOME", home.str().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!kxbench::StartToolkit("manage_list_gui_bench"))
            return;
        SetPagePrompts(std::make_unique<QuietPrompts>());
        wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, (home / "settings.cfg").string(),
                                           wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
        ok = true;
    }
};

Display& TheDisplay() {
    static Display* display = new Display;  // lives to the end: the toolkit goes with the process
    return *display;
}

// The simulator holding one file set, and a page over a connection to it; one per set,
// made when first asked for.
struct Setup : kxbench::SimulatorPage {
    explicit Setup(const std::string& seed) {
        if (!TheDisplay().ok)
            return;
        Start({"--seed", seed}, [](pid_t simulator) {
            // The page, the simulator and the X server of our own share one core, the same
            // in every run: the listing and the fill then both go at that core's pace.
            const pid_t xvfb = Display::Owned().pid();
            kxbench::PlaceProcesses(xvfb > 0 ? std::vector<int>{getpid(), simulator, xvfb}
                                             : std::vector<int>{getpid(), simulator},
                                    true);
        });
    }
};

Setup& TheSetup(const std::string& seed = "each:500") {
    static std::map<std::string, Setup*> setups;  // live to the end, as the toolkit's windows
    Setup*& setup = setups[seed];
    if (!setup)
        setup = new Setup(seed);
    return *setup;
}

using kxbench::PumpOnce;
using kxbench::PumpUntil;

// When the listing's completion event reached the page (before the page's own handler),
// and the GUI thread's processor time then.
Clock::time_point g_scanned;
std::chrono::nanoseconds g_scannedCpu{};
void ScannedAt(wxCommandEvent& e) {
    g_scanned = Clock::now();
    g_scannedCpu = kxtest::ThreadCpuTime();
    e.Skip();
}

// Longest gap between two ticks of a 10 ms timer.
class TickWatch : public wxTimer {
public:
    void Notify() override {
        const auto now = Clock::now();
        if (started_)
            longest = std::max(longest, now - last_);
        started_ = true;
        last_ = now;
    }
    Clock::duration longest{};

private:
    bool started_ = false;
    Clock::time_point last_;
};

void BM_SimulatorListing(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display, simulator or page");
        return;
    }
    size_t entries = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(s.connection->mutex());
        entries = ListDeviceFiles(*s.connection->device()).entries.size();
    }
    if (entries != 4000)
        state.SkipWithError("the simulator did not list 4000 files");
    state.SetItemsProcessed(state.iterations() * 4000);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void ListAndFill(benchmark::State& state, const std::string& seed, int filterEntry, int rows, int listed,
                 const std::string& label) {
    Setup& s = TheSetup(seed);
    if (!s.ok) {
        state.SkipWithError("no display, simulator or page");
        return;
    }
    dynamic_cast<wxComboBox*>(s.page->FindWindow(ID_MANAGE_DEVICE_FILTER))->SetSelection(filterEntry);
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    s.page->Bind(EVT_MANAGE_DEVICE_FILES_SCANNED, &ScannedAt);
    Clock::duration longestGap{};
    for (auto _ : state) {
        const int fills = s.page->DeviceListFillCount();
        TickWatch ticks;
        ticks.Start(10);
        PostUiEvent(s.page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
        PumpUntil([&] { return s.page->DeviceListFillCount() != fills; }, std::chrono::seconds(30));
        s.frame->Update();  // drawn
        const auto drawn = Clock::now();
        // One more tick after the fill, so a stall at its end counts too.
        const auto settle = Clock::now() + std::chrono::milliseconds(30);
        while (Clock::now() < settle)
            PumpOnce();
        ticks.Stop();
        longestGap = std::max(longestGap, ticks.longest);
        state.SetIterationTime(std::chrono::duration<double>(drawn - g_scanned).count());
        if (s.list->GetItemCount() != rows) {
            state.SkipWithError("the list was not filled");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * listed);
    state.counters["longest_tick_gap_ms"] = Ms(longestGap);
    kxbench::GuiHolds()[label].push_back(Ms(longestGap));
    s.page->Unbind(EVT_MANAGE_DEVICE_FILES_SCANNED, &ScannedAt);
}

// "Maps": one folder, 500 rows.
void BM_PageListAndFill(benchmark::State& state) { ListAndFill(state, "each:500", 0, 500, 4000, "list and fill, 500 rows"); }
// "All files": 4000 rows.
void BM_PageListAndFillAllFiles(benchmark::State& state) {
    ListAndFill(state, "each:500", 5, 4000, 4000, "list and fill, 4000 rows");
}
// "Datalogs": the first fill of a device with 100,000 logs.
void BM_PageListAndFill100k(benchmark::State& state) {
    ListAndFill(state, "folder:100000", 1, 100000, 100000, "list and fill, 100000 rows");
}

// The device's logs listed and shown under "Datalogs", the first time only.
void FillOnce(Setup& s, wxComboBox* filter) {
    if (s.page->DeviceListFillCount() != 0)
        return;
    filter->SetSelection(1);
    PostUiEvent(s.page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
    PumpUntil([&] { return s.page->DeviceListFillCount() != 0; });
}

// The filter entry chosen as the user chooses it: the GUI thread's time from the choice
// to the drawn list, with what the change queued.
Clock::duration ChangeFilter(Setup& s, wxComboBox* filter, int entry) {
    filter->SetSelection(entry);
    wxCommandEvent choice(wxEVT_COMBOBOX, ID_MANAGE_DEVICE_FILTER);
    choice.SetEventObject(filter);
    choice.SetString(filter->GetValue());
    const auto start = Clock::now();
    filter->GetEventHandler()->ProcessEvent(choice);
    s.frame->Update();  // drawn
    PumpOnce();
    return Clock::now() - start;
}

// A filter change over a listing of state.range(0) logs, one of them selected: "All
// files" and "Datalogs" in turn, each showing every log. The GUI thread's time from the
// choice to the drawn list.
void BM_FilterChange(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Setup& s = TheSetup("folder:" + std::to_string(n));
    if (!s.ok) {
        state.SkipWithError("no display, simulator or page");
        return;
    }
    auto* filter = dynamic_cast<wxComboBox*>(s.page->FindWindow(ID_MANAGE_DEVICE_FILTER));
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    FillOnce(s, filter);
    if (s.list->SelectedCount() != 1) {
        s.list->SelectOnlyRow(n / 3);
        PumpOnce();
    }
    Clock::duration longest{};
    int entry = 5;
    for (auto _ : state) {
        const auto held = ChangeFilter(s, filter, entry);
        longest = std::max(longest, held);
        state.SetIterationTime(std::chrono::duration<double>(held).count());
        if (s.list->GetItemCount() != n || s.list->SelectedCount() != 1) {
            state.SkipWithError("the list or its selection was not kept");
            return;
        }
        entry = entry == 5 ? 1 : 5;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["longest_ms"] = Ms(longest);
    kxbench::GuiHolds()["filter change, " + std::to_string(n) + " rows"].push_back(Ms(longest));
}

// 100,000 logs, every one selected, through filter changes ("All files" and "Datalogs"
// in turn, each showing every log) and the list's refresh after the device is listed
// again: the GUI thread's processor time from the choice, or from the listing's
// hand-over, to the drawn list, bound at the 100 ms goal. A selection taken and put back
// row by row used 600-800 ms of it, against 30-40 ms.
void BM_AllSelected100k(benchmark::State& state) {
    constexpr int n = 100000;
    Setup& s = TheSetup("folder:" + std::to_string(n));
    if (!s.ok) {
        state.SkipWithError("no display, simulator or page");
        return;
    }
    auto* filter = dynamic_cast<wxComboBox*>(s.page->FindWindow(ID_MANAGE_DEVICE_FILTER));
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    FillOnce(s, filter);
    s.list->SelectAllRows();
    PumpOnce();
    s.page->Bind(EVT_MANAGE_DEVICE_FILES_SCANNED, &ScannedAt);
    int entry = 5;
    for (auto _ : state) {
        const auto before = kxtest::ThreadCpuTime();
        ChangeFilter(s, filter, entry);
        const auto changed = kxtest::ThreadCpuTime() - before;
        entry = entry == 5 ? 1 : 5;
        // The refresh after a new listing, timed from the listing's hand-over.
        const int fills = s.page->DeviceListFillCount();
        PostUiEvent(s.page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
        PumpUntil([&] { return s.page->DeviceListFillCount() != fills; }, std::chrono::seconds(60));
        s.frame->Update();  // drawn
        const auto refreshed = kxtest::ThreadCpuTime() - g_scannedCpu;
        if (s.list->GetItemCount() != n || s.list->SelectedCount() != n) {
            state.SkipWithError("the list or its selection was not kept");
            break;
        }
        kxbench::RecordCpuHold(state, "filter change, 100000 rows selected", changed);
        kxbench::GuiCpuHolds()["refresh, 100000 rows selected"].push_back(Ms(refreshed));
    }
    s.page->Unbind(EVT_MANAGE_DEVICE_FILES_SCANNED, &ScannedAt);
    state.SetItemsProcessed(state.iterations() * n);
}

// A page without a device whose map section lists a folder of one map and one pack of
// 10,000 maps; made once. The folder lies on disk, so that the pack's pages can be
// dropped from the cache before each selection.
struct PackSetup {
    kxtest::TempDir& folder = *new kxtest::TempDir;  // removed at exit with the others
    std::string pack;
    wxFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    KXMMapListCtrl* maps = nullptr;
    bool ok = false;

    PackSetup() {
        static std::vector<std::unique_ptr<kxtest::TempDir>> all;
        all.emplace_back(&folder);
        if (!TheDisplay().ok)
            return;
        sim::MapPackWriter big;
        for (int i = 0; i < 10000; ++i)
            big.File("maps/stage_" + std::to_string(i) + ".ptm", std::string(600, static_cast<char>('a' + i % 26)));
        folder.write("KXMaps/big.ptp", big.Finish());
        folder.write("KXMaps/one.ptm", kxtest::MapBytes("Stage 1", "Subaru WRX", "Tuning shop", 2.0f));
        pack = folder / "KXMaps/big.ptp";
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(folder / "KXMaps"));
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700));
        page = new KXMPanel_Manage(frame, nullptr);
        page->Show();
        frame->Show();
        page->OnPageCommand();  // shows the map section, which lists the folder
        maps = page->GetMapList();
        ok = PumpUntil([&] { return !page->IsMapReloadRunning() && maps->GetItemCount() == 2; },
                       std::chrono::seconds(60));
    }

    long Row(const std::string& name) const {
        for (long row = 0; row < maps->GetItemCount(); ++row)
            if (maps->RowEntry(row)->fileName == name)
                return row;
        return -1;
    }
    void Select(const std::string& name) {
        maps->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        maps->SetItemState(Row(name), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    std::string PaneName() const { return page->MapDetailsPane().nameLabel->GetLabel().utf8_string(); }
    // The pack's pages out of the cache: the next read goes to the disk.
    void DropPackFromCache() const {
        const int fd = open(pack.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
};

PackSetup& ThePackSetup() {
    static PackSetup* setup = new PackSetup;  // lives to the end, as the toolkit's windows
    return *setup;
}

// Turns of the toolkit's own main loop, one source at a time in the order of their
// priorities, as the program's loop runs them, until `done` holds.
template <class Done>
bool RunLoopUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done()) {
        if (Clock::now() > deadline || !loop)
            return false;
        loop->DispatchTimeout(5);  // the toolkit's idle source included, which its Pending() leaves out
    }
    return true;
}

// Queued calls, which the toolkit runs at its idle priority, after the text control's
// layout: how long they waited at most, by label.
std::map<std::string, std::vector<double>>& QueuedWaits() {
    static std::map<std::string, std::vector<double>> waits;
    return waits;
}

// The pack selected, from a cold cache, until its contents are shown and drawn (the
// first names and a line counting the rest, as the pane shows a pack this large): the
// GUI thread's longest hold, the longest gap between the ticks of a 10 ms timer (which
// runs at the priority of the user's input); and, for the record, the longest a queued
// call waited meanwhile (a probe pinging the main loop every 10 ms). Between repetitions
// the map is selected, untimed.
void BM_PackDetails10k(benchmark::State& state) {
    PackSetup& s = ThePackSetup();
    if (!s.ok) {
        state.SkipWithError("no display or page, or the folder was not listed");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    const wxTextCtrl* text = s.page->MapDetailsPane().detailsText;
    for (auto _ : state) {
        s.Select("one.ptm");
        if (!RunLoopUntil([&] { return s.PaneName() == "Stage 1" && !s.page->IsPackContentsLoading(); })) {
            state.SkipWithError("the map's details were not shown");
            return;
        }
        s.DropPackFromCache();
        Clock::duration held{};
        Clock::duration waited{};
        {
            TickWatch ticks;
            ticks.Start(10);
            kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
            s.Select("big.ptp");
            const bool shown = RunLoopUntil([&] {
                return s.PaneName() == "Map Pack Includes:" &&
                       text->GetNumberOfLines() > static_cast<int>(manage::kPackContentsShown);
            });
            s.frame->Update();  // drawn
            // A little longer, so a hold at the end is seen too.
            const auto settle = Clock::now() + std::chrono::milliseconds(200);
            RunLoopUntil([&] { return Clock::now() > settle; });
            ticks.Stop();
            held = ticks.longest;
            waited = probe.Longest();
            if (!shown) {
                state.SkipWithError("the pack's names were not shown");
                return;
            }
        }
        kxbench::RecordHold(state, "pack details, 10,000 maps, cold cache", held);
        QueuedWaits()["pack details, 10,000 maps, cold cache"].push_back(Ms(waited));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_PackDetails10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The compared pair runs at least 0.3 s a repetition: a listing or fill takes tens of milliseconds, and two or
// three of them caught one moment of a shared machine.
// The listing waits on the simulator process: its rate is over the time it took, not
// over this thread's processor time (the fill's rate is over its own measured time too).
BENCHMARK(BM_SimulatorListing)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_PageListAndFill)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageListAndFillAllFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_PageListAndFill100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FilterChange)->Arg(10000)->Arg(30000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_AllSelected100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One process's figures hang together but differ from the next one's by up to a third.
KX_BENCH_PROCESSES(3);

// Fill (completion event to drawn list) at most twice the simulator's listing time.
KX_BENCH_RATIO("device list fill, 4000 rows, vs simulator listing", "BM_PageListAndFillAllFiles",
               "BM_SimulatorListing", 0.5);

// Linear: a filter change costs the same per row at 10,000, 30,000 and 100,000 rows
// (a cost that grew with the square of the rows gave a tenth at 100,000).
KX_BENCH_RATIO("filter change per row, 30,000 rows vs 10,000", "BM_FilterChange/30000", "BM_FilterChange/10000", 0.6);
KX_BENCH_RATIO("filter change per row, 100,000 rows vs 10,000", "BM_FilterChange/100000", "BM_FilterChange/10000", 0.5);

// The GUI thread's holds (GuiHolds) are the longest gap between the ticks of a 10 ms
// timer during a listing and its fill, and the longest filter change. How long queued
// calls waited is told beside them.
KX_BENCH_BOUND([] {
    for (const auto& [label, waits] : QueuedWaits()) {
        std::vector<double> sorted = waits;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-60s %8.1f ms (not bound)\n", ("queued calls waited, " + label).c_str(),
                    sorted.empty() ? 0 : sorted[sorted.size() / 2]);
    }
    return std::string();
});
