// A send to the Kestrix from the Manage page, on two cores (the first two this bench
// may use, as `taskset -c 0,1` would give it; the X server and the simulated device's
// thread share them): a request of 100 maps (a pack of two and 98 maps) until its final
// question ("Are you sure you want to copy these 100 file(s)", answered No); a request of
// one pack of 10,000 maps of the device's vehicle until "Too many files selected to copy"
// after they were unpacked and read; and a finished send of a pack of 60,000 maps of which
// 50 fit the device's vehicle, answered Yes, until the 50 are on the device, the listing
// after them has ended the window's busy state and the pack's unpacked folder has been
// removed after it. The longest the GUI thread was held meanwhile, and while the request's
// folder is removed after it, by a probe that pings the main loop every 10 ms from another
// thread, against the 100 ms a window may hold it; and for the finished send, how long
// the window stayed busy after its question was answered (the folder's removal is no
// part of it). The X display is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/GuiHolds.h"
#include "bench/support/SimulatorPage.h"
#include "bench/support/TwoCores.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "sim/MapFileWriter.h"
#include "sim/MapPackWriter.h"
#include "tests/support/MapPacks.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using kxbench::PumpUntil;

// The connected device's vehicle; the maps that fit it carry it.
constexpr const char* kVehicle = "SIM_ROADSTER";

// The request's questions answered at once: `copy` to the final one, OK to the others.
class AnsweringPrompts : public KXMPagePrompts {
public:
    int Message(wxWindow*, const wxString&, const wxString& caption, long) override {
        captions.push_back(caption.utf8_string());
        return caption == "Confirm File Copy" ? copy : wxID_OK;
    }
    std::vector<std::string> captions;
    int copy = wxID_NO;
};

std::string MapBytes(int seed, std::size_t payload) {
    Maps::MapHeader h;
    h.shortDesc = "Stage " + std::to_string(seed);
    h.vehicleName = "Sim Roadster 2.0T";
    h.vendorName = "Tuning shop";
    Maps::MapEcuData e;
    e.vehicleID = kVehicle;
    const sim::Bytes bytes = sim::EncipherMap(sim::MapXml(h, e, sim::Bytes(payload, static_cast<uint8_t>(seed))));
    return std::string(bytes.begin(), bytes.end());
}

// The maps the device holds.
std::set<std::string> DeviceMaps(sim::KestrixSimulation& device) {
    std::set<std::string> names;
    device.kestrix().withFiles([&](sim::VirtualFileSystem& files) {
        for (const auto& entry : files.list("maps").value_or(std::vector<sim::VirtualFileSystem::Entry>{}))
            if (!entry.directory)
                names.insert(entry.path);
    });
    return names;
}

// Two cores, a display, the toolkit, the simulated device of the maps' vehicle served in
// this process, and a page connected to it; the files of the requests. Made once.
struct Setup : kxbench::SimulatorPage {
    static kxtest::TempDir& Home() {
        kxbench::KeepToTwoCores();  // first: the X server and every thread follow it
        return kxbench::ThePrivatePlace().home;
    }
    kxtest::TempDir& home = Home();
    std::vector<std::string> hundredMaps;   // a pack of two and 98 maps
    std::vector<std::string> bigPack;       // one pack of 10,000 maps
    std::vector<std::string> finishedPack;  // one pack of 60,000 maps, 50 of the vehicle
    AnsweringPrompts* prompts = nullptr;

    Setup() {
        sim::MapPackWriter two;
        two.File("pack_a.ptm", MapBytes(1, 32 << 10)).File("pack_b.ptm", MapBytes(2, 32 << 10));
        hundredMaps.push_back(home.write("maps/two.ptp", two.Finish()).string());
        for (int i = 0; i < 98; ++i)
            hundredMaps.push_back(home.write("maps/map" + std::to_string(i) + ".ptm", MapBytes(i, 32 << 10)).string());
        bigPack.push_back(home.write("maps/big.ptp", kxtest::PackOfMaps(10000, MapBytes(3, 1 << 10))).string());
        const std::string other = kxtest::SmallMap("SIM_OTHER_CAR");
        const std::string fits = kxtest::SmallMap(kVehicle);
        finishedPack.push_back(
            home.write("maps/finished.ptp", kxtest::PackOfMaps(60000, [&](int i) -> const std::string& {
                           return i % 1200 == 0 ? fits : other;
                       })).string());

        auto answering = std::make_unique<AnsweringPrompts>();
        prompts = answering.get();
        if (!kxbench::StartPageToolkit("send_gui_bench", std::move(answering)))
            return;
        sim::SimProfile device = *sim::BuiltInProfile("v3");
        device.settings.vehicleId = kVehicle;
        device.settings.ecuInstallState = 1;  // installed: a send takes only the vehicle's maps
        StartInProcess(std::move(device));
    }

    // The maps a finished send put on the device removed, and the device listed again, so
    // the next send finds none of them there.
    bool ForgetSent(const std::set<std::string>& before) {
        const std::set<std::string> now = DeviceMaps(*simulation);
        simulation->kestrix().withFiles([&](sim::VirtualFileSystem& files) {
            for (const auto& path : now)
                if (!before.count(path))
                    files.remove(path);
        });
        const int fills = page->DeviceListFillCount();
        PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
        return PumpUntil([&] { return page->DeviceListFillCount() > fills && !page->IsListingRunning(); });
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end: the toolkit's windows go with the process
    return *setup;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How long the window stayed busy after a finished send's question was answered, one a
// repetition: the maps sent and the device listed again; the pack's folder is removed
// after that, not while the user waits.
std::vector<double>& BusyAfterAnswer() {
    static std::vector<double> waits;
    return waits;
}

// One request as a drop makes it (processed at once), with `copy` the answer to its final
// question, until it asked `caption` alone, ended, and its folder is gone; then a little
// longer, so a hold at the end is answered too. `sent` maps reach the device.
void SendHold(benchmark::State& state, std::vector<std::string> Setup::*files, int copy, const std::string& caption,
              std::size_t sent, const std::string& label) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display, simulated device or page");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (auto _ : state) {
        s.prompts->captions.clear();
        s.prompts->copy = copy;
        const std::set<std::string> before = DeviceMaps(*s.simulation);
        Clock::duration held{};
        {
            kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
            const auto start = Clock::now();
            SendUiEventEx(s.page, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1,
                          std::make_unique<UiPathList>(s.*files));
            const bool asked = PumpUntil([&] { return !s.prompts->captions.empty(); }, std::chrono::seconds(300));
            const auto answered = Clock::now();
            state.counters["to_question_ms"] = Ms(answered - start);
            // The request ends once its listing has ended the busy state; its folder is
            // removed after that.
            const bool ended = PumpUntil([&] { return !s.page->IsSendRequestActive(); }, std::chrono::seconds(300));
            const auto end = Clock::now();
            state.counters["to_end_ms"] = Ms(end - start);
            if (sent > 0)
                BusyAfterAnswer().push_back(Ms(end - answered));
            const auto heldToEnd = probe.Longest();
            probe.Reset();
            const bool removed = PumpUntil([&] { return !s.page->IsSendCheckRunning(); }, std::chrono::seconds(300));
            // How long the folder's removal went on after the request had ended.
            state.counters["removed_after_end_ms"] = Ms(Clock::now() - end);
            s.frame->Update();
            const auto settle = Clock::now() + std::chrono::milliseconds(150);
            PumpUntil([&] { return Clock::now() > settle; });
            state.counters["held_to_end_ms"] = Ms(heldToEnd);
            state.counters["held_after_end_ms"] = Ms(probe.Longest());
            held = std::max(heldToEnd, probe.Longest());
            if (!asked || !ended || !removed || s.prompts->captions != std::vector<std::string>{caption}) {
                state.SkipWithError(("the request did not end with \"" + caption + "\" alone").c_str());
                return;
            }
        }
        const std::size_t arrived = DeviceMaps(*s.simulation).size() - before.size();
        if (arrived != sent) {
            state.SkipWithError(("the device got " + std::to_string(arrived) + " maps, not " + std::to_string(sent))
                                    .c_str());
            return;
        }
        kxbench::RecordHold(state, label, held);
        if (sent > 0 && !s.ForgetSent(before)) {
            state.SkipWithError("the device was not listed again after its maps were removed");
            return;
        }
    }
    // One hold a repetition: holds per second, so the figure does not hang on the unit.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Send100MapsGuiHold(benchmark::State& state) {
    SendHold(state, &Setup::hundredMaps, wxID_NO, "Confirm File Copy", 0, "send of 100 maps (a pack of 2 and 98 maps)");
}
void BM_SendPackOf10000GuiHold(benchmark::State& state) {
    SendHold(state, &Setup::bigPack, wxID_NO, "Kestrix File Copy Error", 0, "send of a pack of 10,000 maps");
}
void BM_FinishedSendPackOf60000GuiHold(benchmark::State& state) {
    SendHold(state, &Setup::finishedPack, wxID_YES, "Confirm File Copy", 50,
             "finished send of a pack of 60,000 maps, 50 sent, and its folder's removal");
}

} // namespace

// A request of a large pack takes seconds on two cores: one a repetition.
BENCHMARK(BM_Send100MapsGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendPackOf10000GuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishedSendPackOf60000GuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

KX_BENCH_RATE("longest GUI hold, send of 100 maps, vs 100 ms", "BM_Send100MapsGuiHold", 1 / 0.100, 1.0);
KX_BENCH_RATE("longest GUI hold, send of a pack of 10,000 maps, vs 100 ms", "BM_SendPackOf10000GuiHold", 1 / 0.100,
              1.0);
KX_BENCH_RATE("longest GUI hold, finished send of a pack of 60,000 maps and its folder's removal, vs 100 ms",
              "BM_FinishedSendPackOf60000GuiHold", 1 / 0.100, 1.0);

KX_BENCH_BOUND([] {
    return kxbench::ReportWait("window busy after the answer, finished send of 60,000 maps", BusyAfterAnswer());
});
