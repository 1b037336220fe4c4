// Choosing a 6000 x 4000 PNG, and a JPEG of a phone's largest photo size (16320 x 12240,
// 200 million pixels), as the Kestrix's startup screen from the Manage page, on two cores
// (the first two this bench may use; the X server and the simulated device's thread
// share them): the page's startup-screen command, the file chosen, "Would you like to use
// this image for the Kestrix startup screen?" answered Yes, the preview, and the send of
// the converted screen until the device is listed again. The longest the GUI thread was
// held meanwhile, by a probe that pings the main loop every 10 ms from another thread,
// against the 100 ms a window may hold it. The bench fails when that hold comes to half
// the time the picture's read takes on its own (measured here, under the same load): only
// a read on the GUI thread holds it that long. The X display is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/GuiHolds.h"
#include "bench/support/SimulatorPage.h"
#include "bench/support/TwoCores.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kxbench::PumpUntil;

// The pictures chosen, each measured under its own label.
struct Choice {
    const char* label;
    const char* name;
    std::string path;
    double readMs = 0;  // the read alone, off the GUI thread: the best of three
};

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

struct Setup : kxbench::SimulatorPage {
    static kxtest::TempDir& Home() {
        kxbench::KeepToTwoCores();  // first: the X server and every thread follow it
        return kxbench::ThePrivatePlace().home;
    }
    kxtest::TempDir& home = Home();
    ChoosingPrompts* prompts = nullptr;
    PreviewClosed preview;
    std::vector<Choice> choices = {{"choosing a 6000x4000 PNG as the startup screen", "car.png", "", 0},
                                   {"choosing a 16320x12240 JPEG as the startup screen", "phone.jpg", "", 0}};

    Setup() {
        auto answering = std::make_unique<ChoosingPrompts>();
        prompts = answering.get();
        if (!kxbench::StartPageToolkit("startup_image_gui_bench", std::move(answering)))
            return;
        wxInitAllImageHandlers();
        std::filesystem::create_directories(home / "pictures");
        for (Choice& choice : choices)
            choice.path = (home / "pictures" / choice.name).string();
        // A photo-like picture: smooth gradients with fine detail, so the PNG is not trivial.
        wxImage image(6000, 4000);
        unsigned char* p = image.GetData();
        for (int y = 0; y < 4000; ++y)
            for (int x = 0; x < 6000; ++x) {
                *p++ = static_cast<unsigned char>((x / 24 + (x * y) % 7) & 0xFF);
                *p++ = static_cast<unsigned char>((y / 16 + (x ^ y) % 5) & 0xFF);
                *p++ = static_cast<unsigned char>(((x + y) / 40) & 0xFF);
            }
        if (!image.SaveFile(wxString::FromUTF8(choices[0].path), wxBITMAP_TYPE_PNG))
            return;
        std::FILE* phone = std::fopen(choices[1].path.c_str(), "wb");
        if (!phone)
            return;
        kxtest::WriteJpeg(phone, 16320, 12240, false, 90, kxtest::PhotoRow);
        if (std::fclose(phone) != 0)
            return;
        for (Choice& choice : choices)
            for (int i = 0; i < 3; ++i) {
                const auto started = Clock::now();
                if (ReadStartupScreenPicture(choice.path, 240, 320, nullptr, nullptr).read != manage::PictureRead::Read)
                    return;
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                choice.readMs = i == 0 ? ms : std::min(choice.readMs, ms);
            }
        preview.Register();
        if (!StartInProcess(*sim::BuiltInProfile("v3")))
            return;
        // The device takes a startup screen, whatever the profile's firmware says.
        connection->setFeatures(connection->features() | kStartupScreenFeatureBit);
    }
};

Setup& TheSetup() {
    static Setup* setup = new Setup;  // lives to the end: the toolkit's windows go with the process
    return *setup;
}

void BM_ChooseStartupImageGuiHold(benchmark::State& state, int which) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("no display, picture, simulated device or page");
        return;
    }
    const Choice& choice = s.choices[static_cast<size_t>(which)];
    s.prompts->picture = choice.path;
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
        kxbench::RecordHold(state, choice.label, held);
    }
}

// Past half the read's own time, the read was on the GUI thread.
const int kReadOnGuiThread = kxbench::RegisterBound([]() -> std::string {
    std::string exceeded;
    for (const Choice& choice : TheSetup().choices) {
        const auto holds = kxbench::GuiHolds().find(choice.label);
        if (holds == kxbench::GuiHolds().end() || holds->second.empty() || choice.readMs <= 0)
            continue;
        std::vector<double> sorted = holds->second;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double bound = choice.readMs / 2;
        std::printf("reading %s alone: %.1f ms; the GUI thread's hold may not reach %.1f ms\n", choice.name,
                    choice.readMs, bound);
        if (median < bound)
            continue;
        char text[200];
        std::snprintf(text, sizeof text, "GUI thread held %.0f ms while %s was read (the read alone: %.0f ms)", median,
                      choice.name, choice.readMs);
        exceeded += (exceeded.empty() ? "" : "; ") + std::string(text);
    }
    return exceeded;
});

} // namespace

BENCHMARK_CAPTURE(BM_ChooseStartupImageGuiHold, png_6000x4000, 0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChooseStartupImageGuiHold, jpeg_16320x12240, 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
