// The Manage page's two lists at a user's scale: 100,000 device files listed through the
// simulator process beside 30,000 maps of the PC. Letters typed into each list by the X
// server's keys, one no name starts with and one many do: the GUI thread's processor time
// from the key to the list drawn. And the whole page drawn again with both lists full, as
// after the window is restored. Each is bound at the 100 ms goal in the GUI thread's own
// processor time, which load on other cores does not stretch: a search that makes every
// row's text took 500 ms to 2 s a key, and a repaint measured each cell's text anew. The
// text layouts the toolkit's drawing makes are counted too: a repaint that lays out each
// cell's text again makes hundreds, one that keeps them a few (the headers').
#include "bench/support/GuiHolds.h"
#include "bench/support/SimulatorPage.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/support/ThreadCpuTime.h"

#include <benchmark/benchmark.h>

#include <wx/uiaction.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// The toolkit's drawing context makes a text layout of its own for each text it measures
// or draws: counted here on their way to the text library.
namespace {
long g_layoutsMade = 0;
}
extern "C" void* pango_cairo_create_layout(void* cr) {
    static auto next = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_NEXT, "pango_cairo_create_layout"));
    ++g_layoutsMade;
    return next(cr);
}

namespace {

namespace fs = std::filesystem;
using kxbench::PumpUntil;

constexpr int kDeviceFiles = 100000;
constexpr int kMaps = 30000;

// The page's questions answered at once.
class QuietPrompts : public KXMPagePrompts {
public:
    int Message(wxWindow*, const wxString&, const wxString&, long) override { return wxID_OK; }
};

// The simulator with 100,000 logs, a page over it showing them ("Datalogs"), and its map
// section over a folder of 30,000 maps (a hundred to a folder); made once.
struct Setup : kxbench::SimulatorPage {
    KXMMapListCtrl* maps = nullptr;
    int keysUp = 0;  // key releases the lists have had: the press before each is handled

    Setup() {
        const std::string folder = kxbench::ThePrivatePlace().store / "KXMaps";
        const std::string bytes = kxtest::MapBytes("Stage 1 for 93 octane", "Subaru WRX", "Tuning shop", 2.0f);
        for (int i = 0; i < kMaps; ++i) {
            const fs::path name = fs::path(folder) / ("vehicle" + std::to_string(i / 100)) /
                                  ("Stage1_93oct_map" + std::to_string(i) + ".ptm");
            fs::create_directories(name.parent_path());
            std::ofstream(name, std::ios::binary) << bytes;
        }
        if (!kxbench::StartPageToolkit("manage_keys_gui_bench", std::make_unique<QuietPrompts>()))
            return;
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(folder));
        WriteConfigString("/Manage/ShowKXFilesSection", "Datalogs");
        if (!Start({"--seed", "folder:" + std::to_string(kDeviceFiles)}))
            return;
        frame->SetSize(wxSize(1200, 800));
        PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
        page->OnPageCommand();  // shows the map section, which lists the folder
        maps = page->GetMapList();
        ok = PumpUntil([&] {
            return page->DeviceListFillCount() > 0 && !page->IsListingRunning() && !page->IsMapReloadRunning() &&
                   list->GetItemCount() == kDeviceFiles && maps->GetItemCount() == kMaps;
        });
        for (wxListCtrl* l : {static_cast<wxListCtrl*>(list), static_cast<wxListCtrl*>(maps)})
            ListRowsWindow(l)->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) {
                ++keysUp;
                e.Skip();
            });
        // The lists' details timers: a selection's details are shown when one fires.
        page->Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
            ++detailsShown;
            e.Skip();
        });
    }
    int detailsShown = 0;

    // The keyboard in `l`: without a window manager it follows the pointer.
    void Focus(wxListCtrl* l) {
        wxWindow* rows = ListRowsWindow(l);
        const wxRect r = rows->GetScreenRect();
        wxUIActionSimulator().MouseMove(r.x + r.width / 2, r.y + r.height / 2);
        l->SetFocus();
        PumpUntil([&] { return wxWindow::FindFocus() == rows || wxWindow::FindFocus() == l; });
        PumpUntil([&] { return !wxTheApp->Pending(); }, std::chrono::seconds(5));
    }
    // The GUI thread's processor time from the key to the list drawn, and with
    // `selects`, to the details of the row it selects shown.
    std::chrono::nanoseconds Type(wxListCtrl* l, int key, bool selects) {
        const int keys = keysUp;
        const int details = detailsShown;
        const auto start = kxtest::ThreadCpuTime();
        wxUIActionSimulator().Char(key);
        // The toolkit's own loop, which waits for the X server and the timer as the
        // program's does (a loop of our own turning meanwhile would be counted).
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(keysUp > keys && (!selects || detailsShown > details)) &&
               std::chrono::steady_clock::now() < deadline)
            loop->DispatchTimeout(100);
        l->Update();
        return kxtest::ThreadCpuTime() - start;
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end, as the toolkit's windows
    return *setup;
}

// Whether the setup is up; the benchmark skipped when not.
bool Ready(benchmark::State& state, const Setup& s) {
    if (!s.ok)
        state.SkipWithError("no display, simulator or page, or the lists were not filled");
    return s.ok;
}

// The first letter of the list's names, which moves the selection on (its details
// shown), and "z", which no name starts with (the search walks every row).
void TypeLetters(benchmark::State& state, bool intoMaps) {
    Setup& s = TheSetup();
    if (!Ready(state, s))
        return;
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxListCtrl* l = intoMaps ? static_cast<wxListCtrl*>(s.maps) : static_cast<wxListCtrl*>(s.list);
    const int found = intoMaps ? 's' : 'l';
    const std::string what = intoMaps ? "a letter typed, 30,000 maps" : "a letter typed, 100,000 device files";
    s.Focus(l);
    for (auto _ : state) {
        const auto some = s.Type(l, found, true);
        const auto none = s.Type(l, 'z', false);
        kxbench::RecordCpuHold(state, what + ", no name starts with it", none);
        kxbench::GuiCpuHolds()[what + ", names start with it"].push_back(kxtest::Milliseconds(some));
    }
}

void BM_TypeIntoDeviceList(benchmark::State& state) { TypeLetters(state, false); }
void BM_TypeIntoMapList(benchmark::State& state) { TypeLetters(state, true); }

std::vector<long>& LayoutsPerRepaint() {
    static std::vector<long> made;
    return made;
}

// The whole page drawn again, the keyboard in the device list (its focus frame drawn too).
void BM_RepaintPage(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!Ready(state, s))
        return;
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    s.Focus(s.list);
    for (auto _ : state) {
        const long layouts = g_layoutsMade;
        const auto start = kxtest::ThreadCpuTime();
        s.frame->Refresh();
        s.frame->Update();
        kxbench::RecordCpuHold(state, "the Manage page drawn, both lists full", kxtest::ThreadCpuTime() - start);
        LayoutsPerRepaint().push_back(g_layoutsMade - layouts);
    }
}

} // namespace

BENCHMARK(BM_TypeIntoDeviceList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TypeIntoMapList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RepaintPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The page's two headers and the buttons' few texts are laid out at each repaint; the
// rows' texts, two for each cell shown when measured anew (some 300 here), are not.
constexpr long kLayoutsBound = 60;
KX_BENCH_BOUND([] {
    std::vector<long> made = LayoutsPerRepaint();
    std::sort(made.begin(), made.end());
    const long median = made.empty() ? 0 : made[made.size() / 2];
    std::printf("%-60s %8ld (bound %ld)\n", "text layouts made by a repaint of the page", median, kLayoutsBound);
    return median <= kLayoutsBound ? std::string()
                                   : "a repaint of the page made " + std::to_string(median) + " text layouts";
});
