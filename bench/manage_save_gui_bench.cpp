// The Manage page's saves at a user's scale, and how long each holds the GUI thread: a
// 1 GiB file and 100,000 small files (KX_SAVE_BENCH_FILES) saved from the simulator
// process into a folder. The hold is the longest
// wait of a ping of the main loop every 10 ms, from the command until the run has ended;
// the median of the repetitions is reported against the 100 ms a window may hold (the
// GUI tests of these runs check only what a fault reaches). The save of many files is
// measured once more from the command, through the page's own folder dialog (answered by
// a modal hook, as the GUI tests answer it, without being shown), to the save worker's
// start: the program's part of that hold; the toolkit's own write of its recent files
// after a dialog the user answers (GTK's, on the main loop) is not in it. The X display
// is an Xvfb of its own, even when DISPLAY names one.
#include "bench/support/PrivateHome.h"
#include "bench/support/QuietMainWindow.h"
#include "bench/support/Ratio.h"
#include "bench/support/SimulatorPage.h"
#include "bench/support/StartToolkit.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/shell/BusyFlows.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <benchmark/benchmark.h>

#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/modalhook.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>


namespace {

namespace fs = std::filesystem;
using kxbench::PumpUntil;

// The folder every save goes to; the page's questions answered at once, its folder
// chosen at once or, while g_folderDialog is set, by its own folder dialog, which the
// modal hook answers with the folder.
std::string g_saveFolder;
bool g_folderDialog = false;
class SavePrompts : public KXMPagePrompts {
public:
    int Message(wxWindow*, const wxString&, const wxString&, long) override { return wxID_OK; }
    bool ChooseFolder(wxWindow* parent, const wxString& message, const wxString& folder, wxString& chosen) override {
        if (g_folderDialog)
            return KXMPagePrompts::ChooseFolder(parent, message, folder, chosen);
        chosen = wxString::FromUTF8(g_saveFolder);
        return true;
    }
};

// Answers a folder dialog, as the GUI tests' modal hook does: OK with the save's folder,
// without showing it.
class FolderDialogAnswer : public wxModalDialogHook {
public:
    int answered = 0;

protected:
    int Enter(wxDialog* dialog) override {
        auto* folders = dynamic_cast<wxDirDialog*>(dialog);
        if (!folders)
            return wxID_NONE;
        folders->SetPath(wxString::FromUTF8(g_saveFolder));
        ++answered;
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// The display, the toolkit, a private home with its settings, and the folders the runs
// write to; made once, the X server and the folders ended at exit.
struct Home {
    kxtest::TempDir& home = kxbench::ThePrivatePlace().home;
    fs::path maps = home / "KXMaps";
    bool ok = false;

    Home() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        fs::create_directories(maps);
        g_saveFolder = (home / "chosen").string();
        fs::create_directories(g_saveFolder);
        if (!kxbench::StartToolkit("manage_save_gui_bench"))
            return;
        SetPagePrompts(std::make_unique<SavePrompts>());
        wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, (home / "settings.cfg").string(),
                                           wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
        WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(maps.string()));
        ok = true;
    }
};

Home& TheHome() {
    static Home* home = new Home;  // lives to the end: the toolkit goes with the process
    return *home;
}

// The simulator holding a device's files, and a page over a connection to it showing
// the device's datalogs; one per kind of device, made when first asked for.
struct Device : kxbench::SimulatorPage {
    Device(const std::vector<std::string>& args, int rows) {
        if (!TheHome().ok || !Start(args))
            return;
        auto* filter = dynamic_cast<wxComboBox*>(page->FindWindow(ID_MANAGE_DEVICE_FILTER));
        ok = false;
        if (!filter)
            return;
        // The flow the page's frame was last told to show: the one a Cancel stops.
        frame->Bind(EVT_MAIN_BEGIN_BUSY, [this](wxCommandEvent& e) { shownFlow = e.GetId(); });
        // A save's last step tells its outcome (a save's begin clears the text).
        frame->Bind(EVT_MAIN_STATUS_TEXT, [this](wxCommandEvent& e) {
            if (!e.GetString().empty())
                ++outcomes;
        });
        filter->SetSelection(1);  // "Datalogs"
        PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
        ok = PumpUntil([&] { return page->DeviceListFillCount() > 0 && !page->IsListingRunning(); }) &&
             list->GetItemCount() == rows;
    }
    int shownFlow = 0;
    int outcomes = 0;
};

Device& GigabyteDevice() {
    static Device* device = [] {
        kxtest::TempDir& home = TheHome().home;
        const fs::path files = home / "gigabyte";
        fs::create_directories(files / "datalog");
        std::ofstream(files / "datalog/big.bin");
        fs::resize_file(files / "datalog/big.bin", uint64_t(1) << 30);  // sparse: cheap to make
        return new Device({"--files", files.string()}, 1);
    }();
    return *device;
}

// How many small files the save of many files saves: KX_SAVE_BENCH_FILES, 100,000 unless
// told otherwise (CI on a small machine saves fewer, to fit its time).
size_t ManyFiles() {
    const char* given = std::getenv("KX_SAVE_BENCH_FILES");
    const long n = given ? std::strtol(given, nullptr, 10) : 100000;
    return static_cast<size_t>(std::clamp(n, 1L, 100000L));
}

Device& ManyFilesDevice() {
    static Device* device =
        new Device({"--seed", "folder:" + std::to_string(ManyFiles())}, static_cast<int>(ManyFiles()));
    return *device;
}

// The longest hold of each repetition, by what was measured.
std::map<std::string, std::vector<double>>& Holds() {
    static std::map<std::string, std::vector<double>> holds;
    return holds;
}

void Hold(benchmark::State& state, const std::string& label, std::chrono::milliseconds held) {
    state.SetIterationTime(std::chrono::duration<double>(held).count());
    state.counters["longest_hold_ms"] = static_cast<double>(held.count());
    Holds()[label].push_back(static_cast<double>(held.count()));
}

// Every row of the device's list saved into the chosen folder, which is emptied after
// (untimed).
void SaveAll(benchmark::State& state, const std::function<Device*()>& device, size_t files, const std::string& label) {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    Device& d = *device();
    if (!d.ok) {
        state.SkipWithError("no display, simulator or page");
        return;
    }
    for (auto _ : state) {
        d.list->SelectAllRows();
        kxbench::PumpOnce();
        kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
        wxCommandEvent save(wxEVT_MENU, ID_MANAGE_SAVE);
        save.SetEventObject(d.page);
        d.page->GetEventHandler()->ProcessEvent(save);
        // Ended once its outcome is told and its worker is gone. The folder is counted
        // after the probe: a walk of 100,000 entries on the GUI thread would be the
        // bench's own hold.
        const int before = d.outcomes;
        const bool ended = PumpUntil([&] { return d.outcomes > before && !d.page->IsCopyToPcRunning(); },
                                     std::chrono::seconds(600));
        const auto held = probe.Longest();
        probe.Stop();
        state.PauseTiming();
        const auto saved = std::distance(fs::directory_iterator(g_saveFolder), fs::directory_iterator());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(g_saveFolder, ec))
            fs::remove_all(e.path(), ec);
        state.ResumeTiming();
        if (!ended || saved != long(files)) {
            state.SkipWithError("the save did not end with every file in the folder");
            return;
        }
        Hold(state, label, held);
    }
}

// With every row of the device's list selected (as a click, Home and Shift+End select them), the save
// command until the folder dialog was answered and the save's worker started: the copy
// from the device, the dialog's answer and the hand-over of every path to the worker.
// The save is then cancelled, and what it saved removed (untimed).
void SaveThroughFolderDialog(benchmark::State& state, const std::string& label) {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    Device& d = ManyFilesDevice();
    if (!d.ok) {
        state.SkipWithError("no display, simulator or page");
        return;
    }
    FolderDialogAnswer answer;
    answer.Register();
    g_folderDialog = true;

    for (auto _ : state) {
        d.list->SelectAllRows();
        kxbench::Settle();
        answer.answered = 0;
        kxtest::MainLoopProbe probe(std::chrono::milliseconds(10));
        wxCommandEvent save(wxEVT_MENU, ID_MANAGE_SAVE);
        save.SetEventObject(d.page);
        d.page->GetEventHandler()->ProcessEvent(save);
        // The dialog is answered within the handler that starts the worker: once a turn of
        // the loop has seen the answer, the worker has started.
        const bool started = PumpUntil([&] { return answer.answered > 0; }, std::chrono::seconds(600)) &&
                             d.page->IsCopyToPcRunning();
        const auto held = probe.Longest();
        probe.Stop();
        state.PauseTiming();
        kxm::CancelBusyFlow(d.shownFlow);
        const bool ended = PumpUntil([&] { return !d.page->IsCopyToPcRunning() && !d.page->IsSendCheckRunning(); },
                                     std::chrono::seconds(600));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(g_saveFolder, ec))
            fs::remove_all(e.path(), ec);
        state.ResumeTiming();
        if (!started || !ended || answer.answered != 1) {
            state.SkipWithError("the save did not reach its worker through one folder dialog");
            break;
        }
        Hold(state, label, held);
    }
    g_folderDialog = false;
    answer.Unregister();
}

// The device is made with the bench's event loop running: its list is filled by the
// loop's timers and queued events.
void BM_SaveGigabyteFileGuiHold(benchmark::State& state) {
    SaveAll(state, [] { return &GigabyteDevice(); }, 1, "save of a 1 GiB file");
}
void BM_SaveManyFilesGuiHold(benchmark::State& state) {
    SaveAll(state, [] { return &ManyFilesDevice(); }, ManyFiles(), "save of " + std::to_string(ManyFiles()) + " files");
}
void BM_SaveManyFilesFolderDialogGuiHold(benchmark::State& state) {
    SaveThroughFolderDialog(state, "save of " + std::to_string(ManyFiles()) +
                                       " files, command to worker through the folder dialog (the program's part)");
}

} // namespace

// Each run takes seconds to minutes: one a repetition.
BENCHMARK(BM_SaveGigabyteFileGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveManyFilesGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveManyFilesFolderDialogGuiHold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// How long the GUI thread is held in the median repetition of each run, against the
// 100 ms goal, failing past a fault's bound.
KX_BENCH_BOUND([] { return kxbench::ReportHolds(Holds()); });
