// Every command the main window offers, pressed with another one at once, as keys and
// clicks on a desktop against the simulator process: each command that starts a flow
// (the Manage page's device and map commands, the Updates page's checks and its exit from
// updater mode, Connect, Eject, the diagnostic file and the program update's check) is
// pressed, and with no turn of the main loop between them, every command's key or click
// (with the key of its page first when it lives on another page). The first command makes
// the window busy in the handler that accepts it, so the second finds the window busy and
// starts nothing: it never reaches the window while it is free, its questions are never
// asked, the first runs to its end, and the window answers throughout.
//
// One program start serves a group of first commands; a pair ends when the window is free
// again, and the next one resets only what a pair changed. The simulator's file requests
// take a while, so that the device's flows outlast the keys.
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/manage/DeviceCommands.h"
#include "tests/support/MapPacks.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <wx/button.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Xlib's, declared here: its header's macros clash with the program's names.
extern "C" {
int XSync(struct _XDisplay* display, int discard);
unsigned long XDefaultRootWindow(struct _XDisplay* display);
int XWarpPointer(struct _XDisplay* display, unsigned long from, unsigned long to, int fromX, int fromY,
                 unsigned int fromWidth, unsigned int fromHeight, int toX, int toY);
}

namespace KXMCommandPairs_guitest {

using namespace kxtest;
namespace fs = std::filesystem;

enum class Cmd {
    Save, Delete, Import, Startup, Upload, DeleteMaps, Refresh, Unpack, Browse, ShowMaps,
    Check, ExitUpdater, ProgramCheck, Connect, Eject, Diagnostic,
    // Pressed second only: they start no flow of their own.
    SupportOptions, DeviceInfo,
};

const char* Name(Cmd c) {
    switch (c) {
    case Cmd::Save: return "Save";
    case Cmd::Delete: return "Delete";
    case Cmd::Import: return "Import";
    case Cmd::Startup: return "Startup screen";
    case Cmd::Upload: return "Upload maps";
    case Cmd::DeleteMaps: return "Delete maps";
    case Cmd::Refresh: return "Refresh maps";
    case Cmd::Unpack: return "Unpack";
    case Cmd::Browse: return "Browse";
    case Cmd::ShowMaps: return "Search for maps";
    case Cmd::Check: return "Check for firmware";
    case Cmd::ExitUpdater: return "Exit updater mode";
    case Cmd::ProgramCheck: return "Program update";
    case Cmd::Connect: return "Connect";
    case Cmd::Eject: return "Eject";
    case Cmd::Diagnostic: return "Diagnostic file";
    case Cmd::SupportOptions: return "Support options";
    case Cmd::DeviceInfo: return "Kestrix Info";
    }
    return "?";
}

// The page a command lives on; -1: the window's own (any page).
int PageOf(Cmd c) {
    switch (c) {
    case Cmd::Check:
    case Cmd::ExitUpdater:
    case Cmd::ProgramCheck:
    case Cmd::SupportOptions:
        return 1;
    case Cmd::Connect:
    case Cmd::Eject:
    case Cmd::Diagnostic:
    case Cmd::DeviceInfo:
        return -1;
    default:
        return 0;
    }
}

// What a user presses for it: a key with Ctrl (the letter), or a click on a button.
struct Input {
    int key = 0;
    int modifiers = wxMOD_CONTROL;
    int button = 0;  // 1 Delete files, 2 Delete maps, 3 Exit updater mode
};

Input InputOf(Cmd c) {
    switch (c) {
    case Cmd::Save: return {'s'};
    case Cmd::Delete: return {0, 0, 1};
    case Cmd::Import: return {'i'};
    case Cmd::Startup: return {'t'};
    case Cmd::Upload: return {'l'};
    case Cmd::DeleteMaps: return {0, 0, 2};
    case Cmd::Refresh: return {'r'};
    case Cmd::Unpack: return {'z'};
    case Cmd::Browse: return {'b'};
    case Cmd::ShowMaps: return {'p'};
    case Cmd::Check:
    case Cmd::ProgramCheck: return {'f'};
    case Cmd::ExitUpdater: return {0, 0, 3};
    case Cmd::Connect:
    case Cmd::Eject: return {'e'};
    case Cmd::Diagnostic:
    case Cmd::DeviceInfo: return {'n'};
    case Cmd::SupportOptions: return {WXK_F11, wxMOD_CONTROL | wxMOD_SHIFT};
    }
    return {};
}

// The commands pressed second: one of each key or click (Ctrl+E is Connect or Eject as
// the device is, Ctrl+N the device information whose button is the diagnostic file,
// Ctrl+F the check, or the program update's question while one is due).
const std::vector<Cmd> kSeconds = {Cmd::Save,       Cmd::Delete, Cmd::Import,  Cmd::Startup, Cmd::Upload,
                                   Cmd::DeleteMaps, Cmd::Refresh, Cmd::Unpack, Cmd::Browse,  Cmd::ShowMaps,
                                   Cmd::Check,      Cmd::ExitUpdater, Cmd::SupportOptions, Cmd::Connect,
                                   Cmd::DeviceInfo};

struct Group {
    const char* name;
    std::vector<Cmd> firsts;
};

void PrintTo(const Group& group, std::ostream* os) { *os << group.name; }

class CommandPairs : public ManagePageTest, public ::testing::WithParamInterface<Group> {
protected:
    void TearDown() override {
        ManagePageTest::TearDown();
        script.reset();
    }

    // The device, the PC's maps and the window on a desktop, connected, its map section
    // shown; every button's place known.
    void StartAll() {
        ASSERT_TRUE(StartWindowManager());
        script = std::make_unique<PagePromptScript>();
        prompts = script->operator->();
        fs::create_directories(deviceFolder / "datalog");
        for (const auto& name : logs)
            std::ofstream(deviceFolder / "datalog" / name) << std::string(64 << 10, 'l');
        for (size_t i = 0; i < kSeconds.size(); ++i)
            std::ofstream(deviceFolder / "datalog" / Numbered("victim", i, ".log")) << "victim";
        // Some maps, so that a reload takes a moment; per pair a map to upload, one to delete
        // and a pack to unpack, each of its own.
        for (int i = 0; i < 60; ++i)
            temp.write("KXMaps/map" + std::to_string(i) + ".ptm", SmallMap("ABC", i));
        for (size_t i = 0; i < kSeconds.size(); ++i) {
            const int seed = 1000 + static_cast<int>(i) * 10;
            temp.write("KXMaps/" + Numbered("up", i, ".ptm"), SmallMap("ABC", seed));
            temp.write("KXMaps/" + Numbered("gone", i, ".ptm"), SmallMap("ABC", seed + 1));
            temp.write("KXMaps/" + Numbered("pack", i, ".ptp"), PackOfMaps(2, [seed](int k) {
                           return SmallMap("ABC", seed + 2 + k);
                       }));
        }
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        wxImage picture(240, 320);
        picture.SetRGB(wxRect(0, 0, 240, 320), 200, 30, 30);
        fs::create_directories(temp.path() / "pc");
        ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8((temp.path() / "pc" / "screen.png").string()),
                                     wxBITMAP_TYPE_PNG));
        StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1", "--set", "file-delay-ms=50"});
        WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nConfirmImportingMapsToKX=0\nAutoConnect=0\nMapsLocation=" +
                      maps().string() + "\n");
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitForConnectFlows(frame));
        updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
        ASSERT_TRUE(updates);
        ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));

        CountEvents(page, EVT_MANAGE_MAP_DETAILS_UPDATED, reloads);
        CountEvents(updates, EVT_UPDATES_CHECK_FINISHED, checks);
        CountEvents(updates, EVT_MAIN_RESUME_PENDING, diagnostics);
        CountEvents(frame, EVT_MAIN_PROGRAM_UPDATE_RESULT, programChecks);
        CountEvents(frame, EVT_USB_DEVICE_ARRIVED, arrivals);
        // The commands that reached the window while it was free: the first of a pair only.
        const auto countFree = [this](wxCommandEvent& e) {
            // A key or click handled while the test still presses would not be "at once".
            if (pressing)
                ++handledWhilePressing;
            arrived.push_back(std::to_string(e.GetId()) + (frame->IsBusy() ? " busy" : " free"));
            if (!frame->IsBusy())
                ++acceptedWhileFree;
            e.Skip();
        };

        frame->Bind(wxEVT_MENU, countFree);
        for (wxWindow* button : {page->FindWindow(ID_MANAGE_DELETE_FILES), page->FindWindow(ID_MANAGE_DELETE_MAPS),
                                 static_cast<wxWindow*>(updates->GetExitUpdaterButton())}) {
            ASSERT_TRUE(button);
            button->Bind(wxEVT_BUTTON, countFree);
        }

        // Where each button is, as its page shows it.
        ASSERT_NO_FATAL_FAILURE(ShowSection(Cmd::ShowMaps, true));
        NoteButtons();
        ASSERT_NO_FATAL_FAILURE(ShowPage(1));
        ASSERT_NO_FATAL_FAILURE(ShowSection(Cmd::SupportOptions, true));
        NoteButtons();
    }

    static std::string Numbered(const std::string& stem, size_t i, const std::string& extension) {
        return stem + std::to_string(i) + extension;
    }
    fs::path maps() const { return temp.path() / "KXMaps"; }
    bool Connected() const { return frame->GetConnection()->isConnected(); }

    bool Idle() {
        auto* backup = frame->GetEcuDataBackup();
        return !frame->IsBusy() && !page->IsCopyToPcRunning() && !page->IsDeleteRunning() &&
               !page->IsListingRunning() && !page->IsSendRequestActive() && !page->IsMapReloadRunning() &&
               !page->IsUnpackRunning() && !page->IsSendCheckRunning() && !updates->IsCheckRunning() &&
               !frame->IsConnectRunning() && !frame->IsDiagnosticFileRunning() &&
               !(backup && backup->slot().current() && backup->slot().current()->Active());
    }
    bool Settle() { return PumpUntil([&] { return Idle(); }, std::chrono::seconds(60)) && WaitForQuietLoop(); }

    void Key(int key, int modifiers = wxMOD_CONTROL) { PressKey(key, modifiers); }

    void ShowPage(int index) {
        if (frame->GetCurrentPageIndex() == index)
            return;
        Key(index == 0 ? 'g' : 'u');
        ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPageIndex() == index; }));
        ASSERT_TRUE(Settle());
        NoteButtons();
    }
    // Shows or hides a section with its key, as the user toggles it: the map section
    // (Ctrl+P; the maps reload as it shows) or the support options (Ctrl+Shift+F11; a
    // warning comes with them, answered OK).
    void ShowSection(Cmd toggle, bool shown) {
        ASSERT_NO_FATAL_FAILURE(ShowPage(PageOf(toggle)));
        const bool maps = toggle == Cmd::ShowMaps;
        const auto isShown = [&] { return maps ? page->IsMapSectionShown() : updates->IsSupportOptionsShown(); };
        if (isShown() == shown)
            return;
        const int before = reloads;
        if (!maps && shown)
            prompts->answers.push_back(wxID_OK);
        const Input input = InputOf(toggle);
        Key(input.key, input.modifiers);
        ASSERT_TRUE(PumpUntil([&] { return isShown() == shown && (!maps || !shown || reloads > before); }));
        ASSERT_TRUE(Settle());
        if (!maps)
            prompts->asked.clear();
        NoteButtons();
    }
    void Connect() {
        if (Connected())
            return;
        // The device that left is back on the bus first (nothing connects it by itself).
        ASSERT_TRUE(PumpUntil([&] { return arrivals > arrivalsAtRemoval; }, std::chrono::seconds(20)));
        Key('e');
        ASSERT_TRUE(PumpUntil([&] { return Connected(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(WaitForConnectFlows(frame));
        ASSERT_TRUE(Settle());
    }
    void Disconnect() {
        if (!Connected())
            return;
        arrivalsAtRemoval = arrivals;
        Key('e');
        ASSERT_TRUE(PumpUntil([&] { return !Connected() && arrivals > arrivalsAtRemoval; }, std::chrono::seconds(20)));
        ASSERT_TRUE(Settle());
    }
    // Where each shown button is now; a hidden one keeps its last place.
    void NoteButtons() {
        const std::map<int, wxWindow*> buttons = {{1, page->FindWindow(ID_MANAGE_DELETE_FILES)},
                                                  {2, page->FindWindow(ID_MANAGE_DELETE_MAPS)},
                                                  {3, updates->GetExitUpdaterButton()}};
        for (const auto& [id, button] : buttons)
            if (button->IsShownOnScreen()) {
                const wxRect r = button->GetScreenRect();
                places[id] = wxPoint(r.x + r.width / 2, r.y + r.height / 2);
            }
    }

    // A button is clicked where its page shows it; one that would be outside the window
    // now (its page is narrower) is not within the user's reach.
    bool Reachable(const Input& input) {
        return !input.button || frame->GetScreenRect().Contains(places[input.button]);
    }
    void Press(wxUIActionSimulator& user, const Input& input) {
        if (!input.button) {
            user.Char(input.key, input.modifiers);
            return;
        }
        if (!Reachable(input))
            return;
        // Moved by the X server itself: the simulator's move runs the main loop until the
        // pointer is there, which would handle the first command before the second's click.
        if (wxGetMouseState().GetPosition() != places[input.button]) {
            _XDisplay* display = wxGetX11Display();
            XWarpPointer(display, 0, XDefaultRootWindow(display), 0, 0, 0, 0, places[input.button].x,
                         places[input.button].y);
        }
        user.MouseClick();
    }

    // Selects exactly the map list's rows of these file names.
    void SelectMaps(const std::set<std::string>& names) {
        auto* list = page->GetMapList();
        size_t found = 0;
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const MapEntry* entry = list->RowEntry(row);
            const bool in = entry && names.count(entry->fileName) > 0;
            list->SetItemState(row, in ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
            found += in;
        }
        ASSERT_EQ(found, names.size());
    }

    std::vector<std::string> Asked() const {
        std::vector<std::string> out;
        for (const auto& q : prompts->asked)
            out.push_back(q.kind + ": " + (q.caption.empty() ? q.message : q.caption));
        return out;
    }
    bool OnDevice(const std::string& path) const { return fs::exists(deviceFolder / path); }

    // Brings the window to where the first command can run, queues its answers, and
    // returns what tells that it ran to its end.
    std::function<bool()> Prepare(Cmd first, size_t pair, std::vector<std::string>& expected) {
        const int page0 = PageOf(first);
        if (first == Cmd::Connect) {
            Disconnect();
            return [this] {
                return Connected() && frame->GetRememberedStatusText() == "Your Kestrix is up to date.";
            };
        }
        Connect();
        if (HasFatalFailure())
            return nullptr;
        if (page0 == 0)
            ShowSection(Cmd::ShowMaps, first != Cmd::ShowMaps);
        if (first == Cmd::ExitUpdater || first == Cmd::ProgramCheck)
            ShowSection(Cmd::SupportOptions, first == Cmd::ExitUpdater);
        else if (page0 == 1)
            ShowPage(1);
        if (HasFatalFailure())
            return nullptr;
        const int fills = page->DeviceListFillCount();
        const int reloadsBefore = reloads;
        switch (first) {
        case Cmd::Save:
            Select({logs.begin(), logs.end()});
            prompts->folders.push_back(chosen.string());
            expected = {"folder: Please choose the location to save these files to:"};
            return [this] { return FolderNames(chosen) == std::set<std::string>(logs.begin(), logs.end()); };
        case Cmd::Delete: {
            const std::string victim = "datalog/" + Numbered("victim", pair, ".log");
            Select({fs::path(victim).filename().string()});
            prompts->answers.push_back(wxID_YES);
            expected = {std::string("message: ") + manage::kDeleteConfirmCaption};
            return [this, victim, fills] { return !OnDevice(victim) && page->DeviceListFillCount() > fills; };
        }
        case Cmd::Import: {
            const std::string name = Numbered("import", pair, ".ptm");
            prompts->files.push_back({temp.write("pc/" + name, SmallMap("ABC", 5000 + static_cast<int>(pair))).string()});
            expected = {std::string("files: ") + manage::kImportDialogMessage};
            return [this, name, fills] { return OnDevice("maps/" + name) && page->DeviceListFillCount() > fills; };
        }
        case Cmd::Startup:
            prompts->files.push_back({(temp.path() / "pc" / "screen.png").string()});
            AnswerModal(wxID_OK);  // the preview of the new screen
            expected = {std::string("files: ") + manage::kImageDialogMessage};
            return [this, fills] { return OnDevice("images/startup_screen.fb") && page->DeviceListFillCount() > fills; };
        case Cmd::Upload: {
            const std::string name = Numbered("up", pair, ".ptm");
            SelectMaps({name});
            return [this, name, fills] { return OnDevice("maps/" + name) && page->DeviceListFillCount() > fills; };
        }
        case Cmd::DeleteMaps: {
            const fs::path victim = maps() / Numbered("gone", pair, ".ptm");
            SelectMaps({victim.filename().string()});
            prompts->answers.push_back(wxID_YES);
            expected = {"message: Confirm Map Delete"};
            return [this, victim, reloadsBefore] { return !fs::exists(victim) && reloads > reloadsBefore; };
        }
        case Cmd::Unpack: {
            const std::string name = Numbered("pack", pair, ".ptp");
            SelectMaps({name});
            const fs::path unpacked = maps() / fs::path(name).stem() / "m" / "1.ptm";
            return [this, unpacked, reloadsBefore] { return fs::exists(unpacked) && reloads > reloadsBefore; };
        }
        case Cmd::Browse:
            prompts->folders.push_back(maps().string());
            expected = {"folder: Please choose a location to search for maps:"};
            [[fallthrough]];
        case Cmd::Refresh:
            return [this, reloadsBefore] { return reloads > reloadsBefore; };
        case Cmd::ShowMaps:
            return [this, reloadsBefore] { return page->IsMapSectionShown() && reloads > reloadsBefore; };
        case Cmd::Check: {
            const int before = checks;
            return [this, before] { return checks > before; };
        }
        case Cmd::ExitUpdater:
            arrivalsAtRemoval = arrivals;
            prompts->answers.push_back(wxID_OK);
            expected = {"message: Notice"};
            return [this] { return !Connected() && !prompts->asked.empty(); };
        case Cmd::ProgramCheck: {
            WriteConfigBool("/Globals/KXMUpdatePending", true);
            prompts->answers.push_back(wxID_YES);
            expected = {"message: Notice"};
            const int before = programChecks;
            return [this, before] { return programChecks > before; };
        }
        case Cmd::Eject:
            arrivalsAtRemoval = arrivals;
            return [this] { return !Connected(); };
        case Cmd::Diagnostic: {
            // No web session: the device's file goes straight to the save dialog.
            frame->GetConnection()->setWebSessionActive(false);
            AnswerModalWith([](wxDialog* d) {
                wxWindow* button = wxWindow::FindWindowByLabel("&Get Diagnostic File", d);
                EXPECT_TRUE(button);
                return button ? button->GetId() : static_cast<int>(wxID_CANCEL);
            });
            AnswerModal(wxID_CANCEL);  // the save dialog of the copy
            const int before = diagnostics;
            return [this, before] { return diagnostics > before; };
        }
        default:
            return nullptr;
        }
    }

    // The first command and at once the second; then what each did.
    void RunPair(Cmd first, Cmd second, size_t pair) {
        SCOPED_TRACE(std::string(Name(first)) + ", then " + Name(second));
        std::vector<std::string> expected;
        const auto done = Prepare(first, pair, expected);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(done);
        ASSERT_TRUE(WaitForQuietLoop());
        acceptedWhileFree = 0;
        arrived.clear();
        handledWhilePressing = 0;
        // The page the first command is pressed on: the second's page key goes first when
        // it lives on another.
        const int shown = frame->GetCurrentPageIndex();
        // The pointer rests on the button a click presses (the second's, unless the first
        // is a click too), as a user's hand would.
        const Input firstInput = InputOf(first);
        const Input rest = firstInput.button ? firstInput : InputOf(second);
        if (rest.button && Reachable(rest)) {
            wxUIActionSimulator().MouseMove(places[rest.button]);
            ASSERT_TRUE(PumpUntil([&] { return wxGetMouseState().GetPosition() == places[rest.button]; }));
        }
        ASSERT_TRUE(WaitForQuietLoop());
        MainLoopProbe probe;
        {
            pressing = true;
            wxUIActionSimulator user;
            Press(user, InputOf(first));
            if (PageOf(second) >= 0 && PageOf(second) != shown)
                Press(user, {PageOf(second) == 0 ? 'g' : 'u'});
            Press(user, InputOf(second));
            // Every event of the pair is in the program's queue before it handles any: the
            // toolkit holds back a pointer move that ends its queue until the next frame.
            XSync(wxGetX11Display(), 0);
            pressing = false;
        }
        const bool ended = PumpUntil([&] { return done() && Idle() && acceptedWhileFree > 0; }, std::chrono::seconds(60));
        ASSERT_TRUE(WaitForQuietLoop());
        WriteConfigBool("/Globals/KXMUpdatePending", false);
        EXPECT_TRUE(ended) << "the first command did not run to its end: " << ::testing::PrintToString(Asked());
        EXPECT_LT(probe.Longest(), kFaultHold) << "the window did not answer";
        EXPECT_EQ(handledWhilePressing, 0) << "the main loop ran between the two commands";
        EXPECT_EQ(acceptedWhileFree, 1) << "the second command found the window free: "
                                        << ::testing::PrintToString(arrived);
        EXPECT_EQ(Asked(), expected);
        EXPECT_EQ(DropModalAnswers(), 0u) << "a dialog of the first command never came";
        EXPECT_EQ(Connected(), first != Cmd::Eject && first != Cmd::ExitUpdater);
        prompts->asked.clear();
        prompts->answers.clear();
        prompts->files.clear();
        prompts->folders.clear();
        for (const auto& e : fs::directory_iterator(chosen))
            fs::remove_all(e.path());
    }

    std::unique_ptr<PagePromptScript> script;
    ScriptedPagePrompts* prompts = nullptr;
    KXMPanel_Updates* updates = nullptr;
    const std::vector<std::string> logs{"log1.log", "log2.log"};
    fs::path chosen = temp.path() / "chosen";
    std::map<int, wxPoint> places;
    int reloads = 0;
    int checks = 0;
    int diagnostics = 0;
    int programChecks = 0;
    int arrivals = 0;
    int arrivalsAtRemoval = 0;
    int acceptedWhileFree = 0;
    bool pressing = false;
    int handledWhilePressing = 0;
    std::vector<std::string> arrived;
};

TEST_P(CommandPairs, EachCommandPressedWithAnotherAtOnceRunsAlone) {
    fs::create_directories(chosen);
    ASSERT_NO_FATAL_FAILURE(StartAll());
    size_t pair = 0;
    for (Cmd second : kSeconds) {
        for (Cmd first : GetParam().firsts) {
            ASSERT_NO_FATAL_FAILURE(RunPair(first, second, pair));
            if (HasFailure())
                return;
        }
        ++pair;
    }
}

// A page switch that begins a map reload (the maps Location field was edited without
// Enter, which asks the Manage page to reload when it is next shown), pressed from the
// Updates page with a command at once. The switch is no work of its own: the command may
// find the window free and run, and the reload then waits until the window is free again,
// or the reload begins busy first and the command finds the window busy. Either way the
// two never run together, and the reload runs.
class PageSwitchPairs : public CommandPairs {};

TEST_F(PageSwitchPairs, APageSwitchThatBeginsAMapReloadRunsAloneBesideSaveAndEject) {
    fs::create_directories(chosen);
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const wxString reloadText = "Loading map details, this may take a few seconds...";
    int beside = 0;  // the reload and the command were seen running together
    std::vector<std::string> seen;
    frame->Bind(EVT_MAIN_BEGIN_BUSY, [&](wxCommandEvent& e) {
        // Before the window takes the begin: busy now means another flow holds it.
        if (e.GetString() == reloadText && frame->IsBusy() && frame->ShownBusyFlow() != e.GetId()) {
            ++beside;
            seen.push_back("the reload began while the window showed " +
                           frame->GetProgressWindow()->PrimaryLabel()->GetLabel().utf8_string());
        }
        e.Skip();
    });
    int accepted = 0;  // the command reached the window while it was free
    frame->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
        if ((e.GetId() == 6104 || e.GetId() == 6000) && !frame->IsBusy()) {
            ++accepted;
            if (page->IsMapReloadRunning()) {
                ++beside;
                seen.push_back("the command was accepted while the reload ran");
            }
        }
        e.Skip();
    });
    for (const Cmd second : {Cmd::Save, Cmd::Eject}) {
        SCOPED_TRACE(std::string("page switch, then ") + Name(second));
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_NO_FATAL_FAILURE(ShowSection(Cmd::ShowMaps, true));
        std::vector<std::string> expected;
        std::function<bool()> done;
        if (second == Cmd::Save) {
            Select({logs.begin(), logs.end()});
            prompts->folders.push_back(chosen.string());
            expected = {"folder: Please choose the location to save these files to:"};
            done = [&] { return FolderNames(chosen) == std::set<std::string>(logs.begin(), logs.end()); };
        } else {
            arrivalsAtRemoval = arrivals;
            done = [&] { return !Connected(); };
        }
        // Typed, not entered: the next showing of the page reloads.
        auto* folderField = dynamic_cast<wxTextCtrl*>(page->FindWindow(ID_MANAGE_FOLDER_TEXT));
        ASSERT_TRUE(folderField);
        folderField->SetValue(wxString::FromUTF8(maps().string()));
        ASSERT_EQ(ReadConfigInt("/Globals/ResetInternalMapList", 0), 1);
        ASSERT_NO_FATAL_FAILURE(ShowPage(1));
        ASSERT_TRUE(WaitForQuietLoop());
        const int reloadsBefore = reloads;
        const int acceptedBefore = accepted;
        MainLoopProbe probe;
        {
            wxUIActionSimulator user;
            Press(user, {'g'});
            Press(user, InputOf(second));
            XSync(wxGetX11Display(), 0);
        }
        // A command the window took runs to its end, which may come after the reload's.
        const bool reloaded = PumpUntil(
            [&] { return reloads > reloadsBefore && Idle() && (accepted == acceptedBefore || done()); },
            std::chrono::seconds(60));
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_TRUE(reloaded) << "the page switch's reload did not run";
        EXPECT_EQ(beside, 0) << ::testing::PrintToString(seen);
        EXPECT_LT(probe.Longest(), kFaultHold) << "the window did not answer";
        EXPECT_EQ(ReadConfigInt("/Globals/ResetInternalMapList", 0), 0);
        // The command ran to its end when it found the window free, and asked nothing
        // otherwise.
        if (accepted > acceptedBefore) {
            EXPECT_TRUE(done()) << "the command did not run to its end";
            EXPECT_EQ(Asked(), expected);
        } else {
            EXPECT_TRUE(Asked().empty());
            prompts->folders.clear();
        }
        prompts->asked.clear();
        for (const auto& e : fs::directory_iterator(chosen))
            fs::remove_all(e.path());
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstCommands, CommandPairs,
    ::testing::Values(Group{"DeviceFiles", {Cmd::Save, Cmd::Delete, Cmd::Import, Cmd::Startup}},
                      Group{"MapsSend", {Cmd::Upload, Cmd::DeleteMaps, Cmd::Unpack}},
                      Group{"MapsReload", {Cmd::Refresh, Cmd::Browse, Cmd::ShowMaps}},
                      Group{"Updates", {Cmd::Check, Cmd::ExitUpdater, Cmd::ProgramCheck}},
                      Group{"Device", {Cmd::Eject, Cmd::Connect, Cmd::Diagnostic}}),
    [](const ::testing::TestParamInfo<Group>& info) { return std::string(info.param.name); });

}  // namespace KXMCommandPairs_guitest
