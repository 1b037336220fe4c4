// Choosing a 6000 x 4000 PNG as the Kestrix's startup screen from the Manage page, on two
// cores (the first two this bench may use; the X server and the simulated device's thread
// share them): the page's startup-screen command, the file chosen, "Would you like to use
// this image for the Kestrix startup screen?" answered Yes, the preview, and the send of
// the converted screen until the device is listed again. The longest the GUI thread was
// held meanwhile, by a probe that pings the main loop every 10 ms from another thread,
// against the 100 ms a window may hold it. The X display is the environment's, else an
// Xvfb of its own.
#include "bench/support/PrivateHome.h"
#include "bench/support/Ratio.h"
#include "bench/support/StartToolkit.h"
#include "bench/support/TwoCores.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "sim/KestrixSimulation.h"
#include "sim/SocketServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kxbench::PumpUntil;

// The file dialog gives the picture; Yes to the startup screen's question, OK to others.
class ChoosingPrompts : public KXMPagePrompts {
public:
    std::string picture;
    std::vector<std::string> captions;
    int Message(wxWindow*, const wxString&, const wxString& caption, long) override {
        captions.push_back(caption.utf8_string());
        return caption == "Confirm startup screen" ? wxID_YES : wxID_OK;
    }
    bool ChooseFiles(wxWindow*, const wxString&, const wxString&, const wxString&, bool,
                     wxArrayString& paths) override {
        paths.clear();
        paths.Add(wxString::FromUTF8(picture));
        return true;
    }
};

// The preview is made and laid out, then closed as OK without waiting for a user.
class PreviewClosed : public wxModalDialogHook {
public:
    int previews = 0;

protected:
    int Enter(wxDialog* dialog) override {
        previews += dialog->GetTitle() == "Kestrix startup screen" ? 1 : 0;
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

struct Setup {
    static kxtest::TempDir& Home() {
        kxbench::KeepToTwoCores();  // first: the X server and every thread follow it
        return kxbench::ThePrivatePlace().home;
    }
    kxtest::TempDir& home = Home();
    std::unique_ptr<sim::KestrixSimulation> simulation;
    std::unique_ptr<sim::SocketServer> server;
    std::thread serving;
    std::unique_ptr<KXConnection> connection;
    ChoosingPrompts* prompts = nullptr;
    PreviewClosed preview;
    wxFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    std::FILE* logFile = nullptr;
    bool ok = false;

    Setup() {
        if (!std::getenv("DISPLAY") || !kxbench::StartToolkit("startup_image_gui_bench"))
            return;
        wxInitAllImageHandlers();
        // A photo-like picture: smooth gradients with fine detail, so the PNG is not trivial.
        wxImage image(6000, 4000);
        unsigned char* p = image.GetData();
        for (int y = 0; y < 4000; ++y)
            for (int x = 0; x < 6000; ++x) {
                *p++ = static_cast<unsigned char>((x / 24 + (x * y) % 7) & 0xFF);
                *p++ = static_cast<unsigned char>((y / 16 + (x ^ y) % 5) & 0xFF);
                *p++ = static_cast<unsigned char>(((x + y) / 40) & 0xFF);
            }
        const std::string picture = (home / "pictures" / "car.png").string();
        std::filesystem::create_directories(home / "pictures");
        if (!image.SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG))
            return;
        logFile = std::fopen((home / "log.txt").c_str(), "w");
        delete wxLog::SetActiveTarget(new wxLogStderr(logFile));
        auto owned = std::make_unique<ChoosingPrompts>();
        prompts = owned.get();
        prompts->picture = picture;
        SetPagePrompts(std::move(owned));
        preview.Register();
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
        // What the main window's reading of the device leaves: it takes a startup screen.
        connection->setFeatures(connection->features() | kStartupScreenFeatureBit);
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

std::map<std::string, std::vector<double>>& Holds() {
    static std::map<std::string, std::vector<double>> holds;
    return holds;
}

void BM_ChooseStartupImage6000x4000GuiHold(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display, picture, simulated device or page");
        return;
    }
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (auto _ : state) {
        s.prompts->captions.clear();
        const int previews = s.preview.previews;
        Clock::duration held{};
        {
            kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
            wxCommandEvent command(wxEVT_BUTTON, ID_MANAGE_STARTUP_SCREEN);
            command.SetEventObject(s.page);
            s.page->GetEventHandler()->ProcessEvent(command);
            const bool ended = PumpUntil(
                [&] {
                    return s.preview.previews > previews && !s.page->IsSendRequestActive() &&
                           !s.page->IsSendCheckRunning();
                },
                std::chrono::seconds(300));
            s.frame->Update();
            const auto settle = Clock::now() + std::chrono::milliseconds(150);
            PumpUntil([&] { return Clock::now() > settle; });
            held = probe.Longest();
            if (!ended || s.prompts->captions != std::vector<std::string>{"Confirm startup screen"}) {
                std::string asked;
                for (const auto& caption : s.prompts->captions)
                    asked += " \"" + caption + "\"";
                state.SkipWithError(("the startup screen was not asked for, shown and sent; boxes:" + asked +
                                     (ended ? "" : "; the request did not end"))
                                        .c_str());
                return;
            }
        }
        state.SetIterationTime(std::max(std::chrono::duration<double>(held).count(), 0.001));
        state.counters["longest_hold_ms"] = std::chrono::duration<double, std::milli>(held).count();
        Holds()["choosing a 6000x4000 PNG as the startup screen"].push_back(
            std::chrono::duration<double, std::milli>(held).count());
    }
}

} // namespace

BENCHMARK(BM_ChooseStartupImage6000x4000GuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

KX_BENCH_BOUND([] { return kxbench::ReportHolds(Holds()); });
