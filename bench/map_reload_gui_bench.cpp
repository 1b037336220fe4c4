// The map list's reload through the window: 30,000 maps listed, then half of them gone
// and the list reloaded, from the reload's start until the list shows the 15,000 left
// and is drawn. The longest the GUI thread was held meanwhile, by a probe that pings the
// main loop from another thread, against the 100 ms a window may hold it. The reload's
// scan and walk run on the map-details worker; the GUI thread starts it and shows its
// result. The X display is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/StartToolkit.h"
#include "tests/support/gui/MainLoopProbe.h"
#include "bench/support/OwnXvfb.h"
#include "bench/support/PageCacheFolder.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/GuiHolds.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMaps = 30000;

using kxbench::PumpOnce;
using kxbench::PumpUntil;

// A reload asks nothing while a folder is set: a question would hold the bench.
bool asked = false;
class NoPrompts : public KXMPagePrompts {
public:
    int Message(wxWindow*, const wxString&, const wxString&, long) override {
        asked = true;
        return wxID_CANCEL;
    }
    bool ChooseFolder(wxWindow*, const wxString&, const wxString&, wxString&) override {
        asked = true;
        return false;
    }
};

// A display, the toolkit, a page with its map section shown over a folder of 30,000
// maps (a hundred to a folder), the half that goes kept beside the folder; made once.
struct Setup {
    kxtest::TempDir& home = kxbench::ThePrivatePlace().home;
    kxbench::PageCacheFolder& store = kxbench::ThePrivatePlace().store;
    std::string maps = store / "KXMaps";
    std::string aside = store / "aside";
    std::vector<std::string> going;  // names below the folder, every other map
    wxFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    bool ok = false;

    Setup() {
        const std::string bytes = kxtest::MapBytes("Stage 1 for 93 octane", "Subaru WRX", "Tuning shop", 2.0f);
        for (int i = 0; i < kMaps; ++i) {
            const std::string name = "vehicle" + std::to_string(i / 100) + "/map" + std::to_string(i) + ".ptm";
            fs::create_directories(fs::path(maps) / fs::path(name).parent_path());
            fs::create_directories(fs::path(aside) / fs::path(name).parent_path());
            std::ofstream(fs::path(maps) / name, std::ios::binary) << bytes;
            if (i % 2 == 0)
                going.push_back(name);
        }
        if (!kxbench::StartToolkit("map_reload_gui_bench"))
            return;
        SetPagePrompts(std::make_unique<NoPrompts>());
        wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, (home / "settings.cfg").string(),
                                           wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(maps));
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700));
        page = new KXMPanel_Manage(frame, nullptr);
        page->Show();
        frame->Show();
        // The section shown starts the first reload, which reads every map.
        page->OnPageCommand();
        ok = page->IsMapSectionShown() && WaitForRows(kMaps) && !asked;
    }

    bool WaitForRows(long rows) {
        return PumpUntil([&] { return !page->IsMapReloadRunning() && page->GetMapList()->GetItemCount() == rows; });
    }
    void Move(const std::string& from, const std::string& to) {
        for (const auto& name : going)
            fs::rename(fs::path(from) / name, fs::path(to) / name);
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end: the toolkit's windows go with the process
    return *setup;
}

void BM_MapReloadHalfRemovedGuiHold(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display or page, or the maps were not listed");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (auto _ : state) {
        s.Move(s.maps, s.aside);
        Clock::duration held{};
        {
            kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
            PostUiEvent(s.page, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
            const bool shown = s.WaitForRows(kMaps / 2);
            s.frame->Update();  // drawn
            // A little longer, so a hold at the end is answered too.
            const auto settle = Clock::now() + std::chrono::milliseconds(150);
            PumpUntil([&] { return Clock::now() > settle; });
            held = probe.Longest();
            if (!shown) {
                state.SkipWithError("the reload did not show the maps left");
                return;
            }
        }
        kxbench::RecordHold(state, "reload of 30,000 maps, half gone", held);
        // Back as it was, untimed: the maps come back and are listed again.
        s.Move(s.aside, s.maps);
        PostUiEvent(s.page, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
        if (!s.WaitForRows(kMaps)) {
            state.SkipWithError("the maps that came back were not listed");
            return;
        }
    }
    // One hold a repetition: holds per second, so the figure does not hang on the unit.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

// Each reload of 30,000 maps takes a few seconds in all (a third of them reading back
// the maps that came back): one a repetition.
BENCHMARK(BM_MapReloadHalfRemovedGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

KX_BENCH_RATE("longest GUI hold, reload of 30,000 maps, half gone, vs 100 ms", "BM_MapReloadHalfRemovedGuiHold",
              1 / 0.100, 1.0);
