// A send to the Kestrix from the Manage page, on two cores (the first two this bench
// may use, as `taskset -c 0,1` would give it; the X server and the simulated device's
// thread share them): a request of 100 maps (a pack of two and 98 maps) until its final
// question ("Are you sure you want to copy these 100 file(s)", answered No), and a
// request of one pack of 10,000 maps until "Too many files selected to copy" after they
// were unpacked and read. The longest the GUI thread was held meanwhile, and while the
// request's folder is removed after it, by a probe that pings the main loop every 10 ms
// from another thread, against the 100 ms a window may hold it. The X display is the
// environment's, else an Xvfb of its own.
#include "bench/support/PrivateHome.h"
#include "bench/support/Ratio.h"
#include "bench/support/StartToolkit.h"
#include "bench/support/TwoCores.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "sim/KestrixSimulation.h"
#include "sim/MapFileWriter.h"
#include "sim/MapPackWriter.h"
#include "sim/SocketServer.h"
#include "tests/support/MapPacks.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using kxbench::PumpUntil;

// The request's questions answered at once: No to the final one, OK to the others.
class AnsweringPrompts : public KXMPagePrompts {
public:
    int Message(wxWindow*, const wxString&, const wxString& caption, long) override {
        captions.push_back(caption.utf8_string());
        return caption == "Confirm File Copy" ? wxID_NO : wxID_OK;
    }
    std::vector<std::string> captions;
};

std::string MapBytes(int seed, std::size_t payload) {
    Maps::MapHeader h;
    h.shortDesc = "Stage " + std::to_string(seed);
    h.vehicleName = "Sim Roadster 2.0T";
    h.vendorName = "Tuning shop";
    Maps::MapEcuData e;
    e.vehicleID = "SIM_ROADSTER";
    const sim::Bytes bytes = sim::EncipherMap(sim::MapXml(h, e, sim::Bytes(payload, static_cast<uint8_t>(seed))));
    return std::string(bytes.begin(), bytes.end());
}

// Two cores, a display, the toolkit, the simulated device served in this process, and a
// page connected to it; the files of both requests. Made once.
struct Setup {
    static kxtest::TempDir& Home() {
        kxbench::KeepToTwoCores();  // first: the X server and every thread follow it
        return kxbench::ThePrivatePlace().home;
    }
    kxtest::TempDir& home = Home();
    std::vector<std::string> hundredMaps;  // a pack of two and 98 maps
    std::vector<std::string> bigPack;      // one pack of 10,000 maps
    std::unique_ptr<sim::KestrixSimulation> simulation;
    std::unique_ptr<sim::SocketServer> server;
    std::thread serving;
    std::unique_ptr<KXConnection> connection;
    AnsweringPrompts* prompts = nullptr;
    wxFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    std::FILE* logFile = nullptr;
    bool ok = false;

    Setup() {
        sim::MapPackWriter two;
        two.File("pack_a.ptm", MapBytes(1, 32 << 10)).File("pack_b.ptm", MapBytes(2, 32 << 10));
        hundredMaps.push_back(home.write("maps/two.ptp", two.Finish()).string());
        for (int i = 0; i < 98; ++i)
            hundredMaps.push_back(home.write("maps/map" + std::to_string(i) + ".ptm", MapBytes(i, 32 << 10)).string());
        bigPack.push_back(home.write("maps/big.ptp", kxtest::PackOfMaps(10000, MapBytes(3, 1 << 10))).string());

        if (!std::getenv("DISPLAY") || !kxbench::StartToolkit("send_gui_bench"))
            return;
        // The run log, as the program keeps it: into a file, never in a box.
        logFile = std::fopen((home / "log.txt").c_str(), "w");
        delete wxLog::SetActiveTarget(new wxLogStderr(logFile));
        auto owned = std::make_unique<AnsweringPrompts>();
        prompts = owned.get();
        SetPagePrompts(std::move(owned));
        wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, (home / "settings.cfg").string(),
                                           wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
        simulation = std::make_unique<sim::KestrixSimulation>(*sim::BuiltInProfile("v3"));
        server = std::make_unique<sim::SocketServer>(*simulation);
        const std::string socket = (home / "kx.sock").string();
        if (!server->listen(socket))
            return;
        serving = std::thread([this] { server->run(); });
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
        connection = std::make_unique<KXConnection>();
        if (!connection->device()->connect())
            return;
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 700));
        page = new KXMPanel_Manage(frame, connection.get());
        page->Show();
        frame->Show();
        ok = connection->isConnected();
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end: the toolkit's windows go with the process
    return *setup;
}

// The longest hold of each repetition, in ms, by request.
std::map<std::string, std::vector<double>>& Holds() {
    static std::map<std::string, std::vector<double>> holds;
    return holds;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One request as a drop makes it (processed at once), until its question was asked and
// its folder is gone; then a little longer, so a hold at the end is answered too.
void SendHold(benchmark::State& state, std::vector<std::string> Setup::*files, const std::string& caption,
              const std::string& label) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display, simulated device or page");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (auto _ : state) {
        s.prompts->captions.clear();
        Clock::duration held{};
        Clock::duration toQuestion{};
        {
            kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
            const auto start = Clock::now();
            SendUiEventEx(s.page, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1,
                          std::make_unique<UiPathList>(s.*files));
            const bool asked = PumpUntil([&] { return !s.prompts->captions.empty(); }, std::chrono::seconds(300));
            toQuestion = Clock::now() - start;
            const bool ended = PumpUntil(
                [&] { return !s.page->IsSendRequestActive() && !s.page->IsSendCheckRunning(); },
                std::chrono::seconds(300));
            s.frame->Update();
            const auto settle = Clock::now() + std::chrono::milliseconds(150);
            PumpUntil([&] { return Clock::now() > settle; });
            held = probe.Longest();
            if (!asked || !ended || s.prompts->captions != std::vector<std::string>{caption}) {
                state.SkipWithError(("the request did not end with \"" + caption + "\"").c_str());
                return;
            }
        }
        // A hold below the probe's 1 ms reads as 1 ms, so no figure is infinite.
        state.SetIterationTime(std::max(std::chrono::duration<double>(held).count(), 0.001));
        state.counters["to_question_ms"] = Ms(toQuestion);
        Holds()[label].push_back(Ms(held));
    }
    // One hold a repetition: holds per second, so the figure does not hang on the unit.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Send100MapsGuiHold(benchmark::State& state) {
    SendHold(state, &Setup::hundredMaps, "Confirm File Copy", "send of 100 maps (a pack of 2 and 98 maps)");
}
void BM_SendPackOf10000GuiHold(benchmark::State& state) {
    SendHold(state, &Setup::bigPack, "Kestrix File Copy Error", "send of a pack of 10,000 maps");
}

} // namespace

// A request of the large pack takes seconds on two cores: one a repetition.
BENCHMARK(BM_Send100MapsGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendPackOf10000GuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

KX_BENCH_RATE("longest GUI hold, send of 100 maps, vs 100 ms", "BM_Send100MapsGuiHold", 1 / 0.100, 1.0);
KX_BENCH_RATE("longest GUI hold, send of a pack of 10,000 maps, vs 100 ms", "BM_SendPackOf10000GuiHold", 1 / 0.100,
              1.0);

// How long the GUI thread is held in the median repetition of each request, against the
// 100 ms goal, failing past a fault's bound.
KX_BENCH_BOUND([] { return kxbench::ReportHolds(Holds()); });
