// The Updates page in the main window, against the simulator process (kxsim) and the
// local update server: the check a connect starts, the offer, the update with its
// progress and its result (the window showing the device as connected throughout), the
// recheck, a device that vanishes mid-flash and comes back in its updater or never comes
// back, the Cancels, "Skip All" (on the static links' offer and on the fake web API's),
// offline mode, the notes and their links, and the run log's order.
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "kestrix_manager/update/WaitTiming.h"
#include "sim/servers/FakeWebApi.h"
#include "tests/kestrix_manager/HeldWorkerEnd.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"
#include "tests/kestrix_manager/update/UpdateWorkerFakes.h"
#include "tests/support/gui/MainLoopProbe.h"
#include "webapi/TokenSession.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/html/htmlwin.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>

#include <wx/toolbar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kxtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kNewest = "1.5.0.0-12000";
const char* const kUpToDate = "Your Kestrix is up to date.";
const char* const kNotes = "memory:kxm-firmware-release-notes/KX3-XAA-007.html";
const char* const kNoNotes = "<html><body>Unable to retrieve release notes.</body></html>";
const char* const kLoadingNotes = "<html><body>Loading...</body></html>";
const char* const kConnectForNotes = "<html><body>Connect Kestrix to view firmware release notes...</body></html>";
const char* const kNotConnectedTitle = "Kestrix Manager 4.0.1 - Not connected";
const char* const kUpdatingTitle = "Kestrix Manager 4.0.1 - Connected, updating...";

// The device waits poll on the fast clock, but a device that never leaves or never comes
// back is given the program's own limits: in the window, the device's leaving reaches the
// update through the notifier and the GUI thread, which keep real time (on a loaded
// machine they took longer than a fast-clock limit of one real second, and a good update
// ended as "Kestrix did not restart").
kx_funcs::WaitTiming WindowTiming() {
    kx_funcs::WaitTiming t = FastTiming();
    const kx_funcs::WaitTiming program;
    t.detachLimitMs = program.detachLimitMs;
    t.returnLimitMs = program.returnLimitMs;
    return t;
}

class UpdatesPageTest : public KxsimWindowTest {
protected:
    void SetUp() override {
        KxsimWindowTest::SetUp();
        partitions = temp.path() / "partitions";
        fs::create_directories(partitions);
        oneclick::set_intermediate_updater_used(false);
    }

    void StartSimulator(std::vector<std::string> args) {
        std::vector<std::string> all{"--profile", "v3", "--log", "--partitions", partitions.string(), "--set",
                                     "reboot-delay-ms=120"};
        all.insert(all.end(), args.begin(), args.end());
        simulator = std::make_unique<KxsimProcess>(all, socket, (temp.path() / ("kxsim" + std::to_string(++starts) + ".out")).string());
        ASSERT_TRUE(simulator->Running());
    }

    // Builds the main window, not shown yet, and records what its Updates page reports.
    void Build() {
        frame = new KXMFrame;
        page = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
        ASSERT_TRUE(page);
        page->SetLinkOpener([this](const std::string& url) { opened.push_back(url); });
        page->Bind(EVT_UPDATES_CHECK_FINISHED, [this](wxCommandEvent& e) {
            checkResults.push_back(e.GetInt());
            e.Skip();
        });
        page->Bind(EVT_UPDATES_UPDATE_FINISHED, [this](wxCommandEvent& e) {
            updateResults.push_back(e.GetInt());
            e.Skip();
        });
        frame->Bind(EVT_MAIN_AUTO_BACKUP, [this](wxCommandEvent& e) {
            ++autoBackups;
            e.Skip();
        });
        frame->Bind(EVT_MAIN_PROGRESS, [this](wxCommandEvent& e) {
            progress.push_back(e.GetString().utf8_string());
            e.Skip();
        });
    }
    // Builds and shows the main window and waits for the check its connect starts.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(Build());
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        ASSERT_TRUE(WaitForChecks(1));
    }

    bool WaitForChecks(size_t count, milliseconds limit = seconds(30)) {
        return PumpUntil(
            [&] {
                return checkResults.size() >= count && !page->IsCheckRunning() && !frame->IsBusy() &&
                       !frame->IsConnectRunning();
            },
            limit);
    }
    bool WaitForUpdate(size_t count, milliseconds limit = seconds(60)) {
        return PumpUntil([&] { return updateResults.size() >= count && !frame->IsBusy(); }, limit);
    }

    // The user presses Cancel the first time the window shows `text` with an event of
    // this kind; `cancelled` tells that it happened.
    void CancelAt(const wxEventTypeTag<wxCommandEvent>& kind, const wxString& text) {
        frame->Bind(kind, [this, text](wxCommandEvent& e) {
            if (!cancelled && e.GetString() == text) {
                cancelled = true;
                PostUiEvent(frame, EVT_MAIN_CANCEL, wxEmptyString, -1);
            }
            e.Skip();
        });
    }

    // A menu command as the toolbar and the shortcuts send it.
    void Command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    void ShowUpdatesPage() {
        Command(7000);
        Pump(milliseconds(200));
    }

    // The window's view of the device: its title, and the Connect/Eject tool.
    std::string Title() const { return frame->GetTitle().utf8_string(); }
    std::string ConnectTool() const { return frame->GetToolBar()->FindById(6000)->GetLabel().utf8_string(); }
    // Keeps each title and Connect/Eject label the window shows while an update runs.
    void WatchWindowDuringUpdate() {
        if (!frame->GetConnection()->updateInProgress())
            return;
        for (auto [seen, now] : {std::make_pair(&titlesDuringUpdate, Title()), std::make_pair(&toolsDuringUpdate, ConnectTool())})
            if (std::find(seen->begin(), seen->end(), now) == seen->end())
                seen->push_back(now);
    }
    // Through the update the title said it updates the device and never that none is
    // connected (the device away in a reboot included).
    void ExpectShownConnectedWhileUpdating() {
        EXPECT_NE(std::find(titlesDuringUpdate.begin(), titlesDuringUpdate.end(), kUpdatingTitle),
                  titlesDuringUpdate.end());
        for (const auto& title : titlesDuringUpdate)
            EXPECT_EQ(title.find("Not connected"), std::string::npos) << title;
    }
    // The line of the program's run log that first holds `text` (the log's end when none).
    size_t LogLine(const std::string& text) const {
        std::ifstream log(std::filesystem::path(kxm::StorageFolderPath()) / kxm::kRunLogFileName);
        std::string line;
        size_t n = 0;
        while (std::getline(log, line) && line.find(text) == std::string::npos)
            ++n;
        return n;
    }
    // Requests of one command that the current simulator received ("0x05").
    size_t SimRequests(const std::string& command) const {
        std::ifstream out(temp.path() / ("kxsim" + std::to_string(starts) + ".out"));
        std::string line;
        size_t n = 0;
        while (std::getline(out, line))
            n += line.rfind(command + " ", 0) == 0 ? 1 : 0;
        return n;
    }

    std::string Status() const { return page->GetStatusText()->GetLabel().utf8_string(); }
    std::string StatusBar() const { return frame->GetRememberedStatusText().utf8_string(); }
    // The status bar shows its text whole, not cut short, at the window's width.
    bool StatusBarWhole() const {
        frame->GetStatusBar()->Update();
        return !frame->GetStatusBar()->GetField(0).IsEllipsized();
    }
    std::string Action() const { return page->GetActionButton()->GetLabel().utf8_string(); }
    std::string DeviceVersion() const { return frame->GetConnection()->firmwareVersion().text; }

    // The checks ask the fake web API first. The token the device earns there is of this
    // test only, however it ends.
    void UseWebApi() {
        webApi = std::make_unique<sim::servers::FakeWebApi>(sim::servers::Scheme::Https);
        ASSERT_TRUE(product::SetOverride("WebApiHost", "127.0.0.1:" + std::to_string(webApi->port())));
        webapi::clear_device_token();
    }
    void TearDown() override {
        KxsimWindowTest::TearDown();
        if (webApi)
            webapi::clear_device_token();
        webApi.reset();
    }

    // "Update immediately" chosen while a slow listing runs (below).
    void UpdateImmediatelyDuringASlowListing(bool viaWebApi);

    fs::path partitions;
    std::unique_ptr<sim::servers::FakeWebApi> webApi;
    kx_funcs::ScopedWaitTiming fastWaits{WindowTiming()};
    KXMPanel_Updates* page = nullptr;
    std::vector<int> checkResults;
    std::vector<int> updateResults;
    std::vector<std::string> progress;
    std::vector<std::string> opened;
    int autoBackups = 0;
    int starts = 0;
    bool cancelled = false;
    std::vector<std::string> titlesDuringUpdate;
    std::vector<std::string> toolsDuringUpdate;
};

TEST_F(UpdatesPageTest, ConnectChecksByItselfFindsTheDeviceUpToDateAndShowsTheNotes) {
    StartSimulator({});
    Start();
    EXPECT_EQ(checkResults, std::vector<int>({0}));
    EXPECT_EQ(Status(), "Connected (V3, F/W: v1.5.0.0-12000)");
    EXPECT_EQ(StatusBar(), kUpToDate);
    EXPECT_EQ(Action(), "Check for firmware update");
    EXPECT_FALSE(page->IsAttentionIconShown());
    EXPECT_EQ(autoBackups, 1);

    // The notes wait until the page is shown; then they are shown once.
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kLoadingNotes);
    ShowUpdatesPage();
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kNotes);
    EXPECT_TRUE(page->GetActionButton()->IsEnabled());
    SaveScreenshot("updates_page_up_to_date");

    // Links: a web page goes to the browser and the view stays; the notes' own files
    // load in the view; anything else is neither opened nor loaded.
    wxHtmlWindow* view = page->GetReleaseNotesView();
    const wxString shown = view->GetOpenedPage();
    view->OnLinkClicked(wxHtmlLinkInfo("https://example.com/release"));
    EXPECT_EQ(opened, std::vector<std::string>({"https://example.com/release"}));
    EXPECT_EQ(view->GetOpenedPage(), shown);
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x"}) {
        view->OnLinkClicked(wxHtmlLinkInfo(bad));
        EXPECT_EQ(view->GetOpenedPage(), shown) << bad;
    }
    EXPECT_EQ(opened.size(), 1u);
    view->OnLinkClicked(wxHtmlLinkInfo("vrex.png"));
    EXPECT_TRUE(view->GetOpenedPage().EndsWith("kxm-firmware-release-notes/vrex.png")) << view->GetOpenedPage();

    // A second click of the button checks again.
    wxCommandEvent click(wxEVT_BUTTON, KXMPanel_Updates::ID_ACTION);
    click.SetEventObject(page->GetActionButton());
    page->GetActionButton()->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(WaitForChecks(2));
    EXPECT_EQ(checkResults, std::vector<int>({0, 0}));
}

// The whole update as the user makes it: the offer with the notes of the offered
// firmware, Begin, progress that names its steps, the result, and the recheck that finds
// the device up to date. Through the update's reboots the window shows the device as
// connected and being updated, never inviting a connect or an unplug, and shortcuts that
// would start other work (Eject among them) do nothing; the result is shown without a
// wait for the update's worker to end. The run log reads in the order things happened,
// the second cycle's finding before the success.
TEST_F(UpdatesPageTest, NewFirmwareIsInstalledFromTheLocalServerAndTheRecheckFindsItUpToDate) {
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    prompts->answers.push_back(wxID_OK);  // "The Kestrix update was successful!"
    std::string titleAtResult, toolAtResult;
    prompts->onMessage = [&](const PageQuestion&) {
        titleAtResult = Title();
        toolAtResult = ConnectTool();
    };
    StartSimulator({"--set", "firmware=v1.2.0.0"});
    Start();
    EXPECT_EQ(checkResults, std::vector<int>({1}));
    EXPECT_EQ(StatusBar(), std::string("KX firmware ") + kNewest + " available! Switch to Updates to begin.");
    EXPECT_TRUE(StatusBarWhole()) << frame->GetClientSize().x;
    EXPECT_EQ(Action(), "Begin firmware update");
    EXPECT_TRUE(page->IsAttentionIconShown());
    EXPECT_EQ(autoBackups, 1);  // no question asked: the user begins when ready
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].kind, "pending-ops");
    ShowUpdatesPage();
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kNotes);
    EXPECT_NE(page->GetReleaseNotesView()->ToText().Find("Firmware 1.5.0.0-12000"), wxNOT_FOUND);
    SaveScreenshot("updates_page_new_firmware");

    std::optional<HeldWorkerEnd> held(std::in_place, "firmware update");
    Command(KXMPanel_Updates::ID_ACTION);  // Ctrl+F
    MainLoopProbe probe;
    bool shotTaken = false;
    bool shortcutsTried = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            WatchWindowDuringUpdate();
            if (!shortcutsTried && frame->GetConnection()->updateInProgress() && frame->IsBusy()) {
                shortcutsTried = true;
                const auto before = std::chrono::steady_clock::now();
                Command(KXMPanel_Updates::ID_ACTION);
                Command(KXMPanel_Updates::ID_SUPPORT_OPTIONS);
                Command(6000);  // Ctrl+E
                EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
                EXPECT_FALSE(page->IsSupportOptionsShown());
            }
            for (const auto& p : progress)
                if (!shotTaken && p.rfind("(Step 1 of", 0) == 0) {
                    shotTaken = true;
                    SaveScreenshot("updates_flashing_progress");
                }
            return !updateResults.empty();
        },
        seconds(60)));
    EXPECT_TRUE(shortcutsTried);
    ASSERT_TRUE(PumpUntil([&] { return prompts->asked.size() >= 2; }));
    held.reset();
    EXPECT_LT(probe.LongestMs(), kFaultHold.count()) << "the window waited for the update's worker to end";
    EXPECT_EQ(updateResults, std::vector<int>({2}));
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "Update result");
    EXPECT_EQ(prompts->asked[1].message, "The Kestrix update was successful!");
    ExpectShownConnectedWhileUpdating();
    EXPECT_EQ(toolsDuringUpdate, std::vector<std::string>({"Eject KX"}));
    EXPECT_EQ(titleAtResult.rfind("Kestrix Manager 4.0.1 - Connected (V3, Serial: ", 0), 0u) << titleAtResult;
    EXPECT_EQ(toolAtResult, "Eject KX");
    EXPECT_EQ(SimRequests("0x05"), 0u) << "Ctrl+E during the update asked the device to leave";
    EXPECT_LT(LogLine("no firmware update necessary"), LogLine("update success"));

    // The result asks for a new connection, whose check finds the device up to date.
    ASSERT_TRUE(WaitForChecks(2));
    EXPECT_EQ(checkResults, std::vector<int>({1, 0}));
    EXPECT_EQ(DeviceVersion(), std::string("v") + kNewest);
    EXPECT_EQ(Status(), "Connected (V3, F/W: v1.5.0.0-12000)");
    EXPECT_EQ(StatusBar(), kUpToDate);
    EXPECT_EQ(Action(), "Check for firmware update");
    EXPECT_FALSE(page->IsAttentionIconShown());
    Pump(milliseconds(200));
    SaveScreenshot("updates_page_after_update");
}

// The device drops off in the middle of a partition write and, powered up again, starts
// its updater: the page offers to continue, and Begin finishes the update. The server
// offers a revision of the firmware: the update resumed from the updater records it, so
// the next connect asks no verification question.
TEST_F(UpdatesPageTest, DeviceThatVanishesMidFlashComesBackInUpdaterModeAndTheUpdateContinues) {
    auto revised = ProgramChannel::DeviceLayout();
    revised.releases[0].revisionFolders = 1;
    channel = std::make_unique<ProgramChannel>(revised);
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    prompts->answers.push_back(wxID_NO);  // "An error occurred...": the log stays closed
    StartSimulator({"--set", "firmware=v1.2.0.0", "--write-fault", "vanish=kx-app.img:4096"});
    Start();
    ASSERT_EQ(checkResults, std::vector<int>({1}));
    // The user reads the error while the device, powered up again, is back on the bus (so
    // the reconnect that follows finds it).
    bool onBus = true;
    frame->Bind(EVT_USB_DEVICE_REMOVED, [&](wxCommandEvent& e) {
        onBus = false;
        e.Skip();
    });
    frame->Bind(EVT_USB_DEVICE_ARRIVED, [&](wxCommandEvent& e) {
        onBus = true;
        e.Skip();
    });
    prompts->onMessage = [&](const PageQuestion& q) {
        if (q.caption == "Error") {
            EXPECT_TRUE(PumpUntil([&] { return onBus && !frame->GetConnection()->isConnected(); }, seconds(20)));
        }
    };
    ShowUpdatesPage();
    Command(KXMPanel_Updates::ID_ACTION);
    ASSERT_TRUE(WaitForUpdate(1));
    EXPECT_EQ(updateResults, std::vector<int>({-1}));
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "Error");
    // The failure stands in the run log before the outcome it caused.
    EXPECT_LT(LogLine("failed to stream flash kx-app.img"), LogLine("error occurred"));

    // The program is closed, the device powered off and on: its updater runs. The
    // program started again picks the update up.
    frame->Destroy();
    Pump(milliseconds(300));
    simulator.reset();
    StartSimulator({"--set", "firmware=v1.2.0.0", "--set", "updater-running=true"});
    checkResults.clear();
    updateResults.clear();
    Start();
    EXPECT_EQ(checkResults.back(), -1);
    EXPECT_EQ(StatusBar(), "Kestrix is in update mode. Switch to Updates to continue the update.");
    EXPECT_TRUE(StatusBarWhole()) << frame->GetClientSize().x;
    EXPECT_EQ(Action(), "Begin firmware update");
    EXPECT_TRUE(page->IsAttentionIconShown());
    // No notes for an updater, and the view does not ask for a device that is connected.
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kNoNotes);
    ShowUpdatesPage();
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kNoNotes);
    SaveScreenshot("updates_page_updater_mode");

    prompts->answers.push_back(wxID_OK);
    Command(KXMPanel_Updates::ID_ACTION);
    ASSERT_TRUE(WaitForUpdate(1));
    EXPECT_EQ(updateResults, std::vector<int>({2}));
    EXPECT_EQ(prompts->asked.back().message, "The Kestrix update was successful!");
    ASSERT_TRUE(WaitForChecks(2, seconds(40)));
    EXPECT_EQ(checkResults.back(), 0);
    EXPECT_EQ(DeviceVersion(), std::string("v") + kNewest);
    EXPECT_EQ(StatusBar(), kUpToDate);
}

// The device leaves in a reboot of the update and never comes back (its cable pulled for
// good); the user's Cancel ends the wait. Until then the window shows the device being
// updated; from the end of the update on, the window shows it gone: the page, the title,
// KX Info and the Connect tool. The message says the update was cancelled.
TEST_F(UpdatesPageTest, DeviceThatLeavesForGoodDuringAnUpdateIsShownGoneOnceTheUpdateEnds) {
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    prompts->answers.push_back(wxID_OK);  // "The Kestrix update was cancelled."
    std::string statusAtResult, titleAtResult;
    bool attentionAtResult = true;
    prompts->onMessage = [&](const PageQuestion&) {
        statusAtResult = Status();
        titleAtResult = Title();
        attentionAtResult = page->IsAttentionIconShown();
    };
    // Each reboot keeps the device away long enough to pull its cable meanwhile.
    StartSimulator({"--set", "firmware=v1.2.0.0", "--set", "reboot-delay-ms=3000"});
    Start();
    ShowUpdatesPage();
    Command(KXMPanel_Updates::ID_ACTION);
    auto waitingForReboot = [&] {
        return std::find(progress.begin(), progress.end(), "Waiting for Kestrix to reboot...") != progress.end();
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
            WatchWindowDuringUpdate();
            return frame->GetConnection()->updateInProgress() && !frame->GetConnection()->isConnected() &&
                   waitingForReboot();
        },
        seconds(30)));
    simulator.reset();
    Pump(milliseconds(300));
    WatchWindowDuringUpdate();
    AnswerModal(wxID_OK);  // "Unable to find Kestrix." after the reconnect that the result asks for
    PostUiEvent(frame, EVT_MAIN_CANCEL, wxEmptyString, -1);
    ASSERT_TRUE(WaitForUpdate(1, seconds(30)));
    EXPECT_EQ(updateResults, std::vector<int>({oneclick::kUpdateCancelled}));
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "Update result");
    EXPECT_EQ(prompts->asked[1].message, "The Kestrix update was cancelled.");
    ExpectShownConnectedWhileUpdating();
    EXPECT_EQ(statusAtResult, "Kestrix not connected.");
    EXPECT_EQ(titleAtResult, kNotConnectedTitle);
    EXPECT_FALSE(attentionAtResult);

    ASSERT_TRUE(PumpUntil([&] { return SeenDialogs().size() == 1 && !frame->IsBusy() && !frame->IsConnectRunning(); },
                          seconds(20)));
    EXPECT_EQ(Status(), "Kestrix not connected.");
    EXPECT_EQ(Action(), "Check for firmware update");
    EXPECT_FALSE(page->IsAttentionIconShown());
    EXPECT_EQ(Title(), kNotConnectedTitle);
    EXPECT_EQ(ConnectTool(), "Connect");
    EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(6001));
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kConnectForNotes);
    Pump(milliseconds(200));
    SaveScreenshot("updates_page_device_gone");
}

// While the check a connect starts runs, the page does not ask for a device that is
// connected; when the check offers newer firmware, the status bar says so as the offer
// is put to the user, no longer that it is checking.
TEST_F(UpdatesPageTest, WhileTheConnectsCheckRunsAndOffersThePageAndStatusBarSayWhatIsTrue) {
    PagePromptScript prompts;
    prompts->pendingOps.push_back({false, false, false});  // Skip All
    std::string statusAtOffer;
    prompts->onPendingOps = [&] { statusAtOffer = StatusBar(); };
    SlowFirmwareCheck(1500);
    StartSimulator({"--set", "firmware=v1.2.0.0"});
    ASSERT_NO_FATAL_FAILURE(Build());
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return page->IsCheckRunning() && frame->GetConnection()->isConnected(); }));
    EXPECT_EQ(Status(), "Connected (V3, F/W: v1.2.0.0)");
    EXPECT_NE(page->GetShownNotes().utf8_string(), kConnectForNotes);
    ASSERT_TRUE(WaitForChecks(1));
    ASSERT_EQ(prompts->asked.size(), 1u);
    const std::string offer = std::string("KX firmware ") + kNewest + " available! Switch to Updates to begin.";
    EXPECT_EQ(statusAtOffer, offer);
    EXPECT_EQ(StatusBar(), offer);
    ShowUpdatesPage();
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kNotes);
}

// The device stops answering in the middle of an update (its process stopped, as a
// device that hangs): the update fails, and once its box is answered the window shows
// no device. The Updates page says so too: no "Connected (...)", no notes of the device
// that was, and no check offered without a device.
TEST_F(UpdatesPageTest, AFailedUpdateWhoseDeviceStoppedAnsweringLeavesThePageSayingNotConnected) {
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    prompts->answers.push_back(wxID_NO);  // "An error occurred ...": the log stays closed
    StartSimulator({"--set", "firmware=v1.2.0.0"});
    Start();
    ASSERT_TRUE(WaitForBackupEnd(frame));
    ShowUpdatesPage();
    ASSERT_EQ(page->GetShownNotes().utf8_string(), kNotes);
    ASSERT_EQ(::kill(simulator->Pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{simulator->Pid()};
    Command(KXMPanel_Updates::ID_ACTION);
    ASSERT_TRUE(WaitForUpdate(1, seconds(90)));
    EXPECT_EQ(updateResults, std::vector<int>({-1}));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !frame->IsConnectRunning() && Title() == kNotConnectedTitle; },
                          seconds(60)));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(ConnectTool(), "Connect");
    EXPECT_EQ(Status(), "Kestrix not connected.");
    EXPECT_EQ(Action(), "Check for firmware update");
    EXPECT_FALSE(page->GetActionButton()->IsEnabled());
    EXPECT_FALSE(page->IsAttentionIconShown());
    EXPECT_EQ(page->GetShownNotes().utf8_string(), kConnectForNotes);
    SaveScreenshot("updates_page_after_failed_update");
}

// The device is away rebooting into its updater when its process stops, and the
// simulator's queue of connections waiting to be taken is full (as the program's own
// looks for the device fill it within seconds): Cancel still ends the update at once,
// as the wait for the device does not hang on opening it.
TEST_F(UpdatesPageTest, CancelEndsTheWaitForADeviceThatStoppedWhileAway) {
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    prompts->answers.push_back(wxID_OK);  // "The Kestrix update was cancelled."
    StartSimulator({"--set", "firmware=v1.2.0.0", "--set", "reboot-delay-ms=600000"});
    Start();
    ASSERT_TRUE(WaitForBackupEnd(frame));
    ShowUpdatesPage();
    Command(KXMPanel_Updates::ID_ACTION);
    ASSERT_TRUE(PumpUntil([&] {
        return std::count(progress.begin(), progress.end(), "Waiting for Kestrix to reboot...") > 0 &&
               !frame->GetConnection()->isConnected();
    }));
    ASSERT_EQ(::kill(simulator->Pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        std::vector<int> queued;
        ~Resume() {
            ::kill(pid, SIGCONT);
            for (int fd : queued)
                ::close(fd);
        }
    } resume{simulator->Pid(), {}};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        resume.queued.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        ASSERT_LT(resume.queued.size(), 1000u);
    }
    // The wait opens the device again every other cycle (a fifth of a second on this
    // clock): what it does then is what Cancel finds. Not a wait for a state: a hung
    // open shows nothing until Cancel goes unanswered.
    Pump(milliseconds(1000));
    AnswerModal(wxID_CANCEL);  // the device not found after the run: close
    const auto cancelledAt = std::chrono::steady_clock::now();
    PostUiEvent(frame, EVT_MAIN_CANCEL, wxEmptyString, -1);
    ASSERT_TRUE(PumpUntil([&] { return !updateResults.empty(); }, seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, seconds(3));
    EXPECT_EQ(updateResults, std::vector<int>({oneclick::kUpdateCancelled}));
    ASSERT_TRUE(WaitForUpdate(1));
}

// Cancel while the firmware downloads: the update is reported as cancelled (not as a
// fault of the USB port), the device is untouched, and the reconnect checks again. The
// offer that follows is skipped with "Skip All": the newer firmware stays offered, with
// its status, label and icon, and nothing starts.
TEST_F(UpdatesPageTest, CancelDuringTheDownloadsIsReportedAsCancelledAndSkipAllKeepsTheOffer) {
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    prompts->answers.push_back(wxID_OK);  // "The Kestrix update was cancelled."
    prompts->pendingOps.push_back({false, false, false});  // the recheck's offer: Skip All
    sim::servers::PathFaults slow;
    slow.bytesPerSecond = 16 * 1024;
    channel->server->setFaults(std::string("support/kestrix/KX-XAA-007/") + kNewest + "/kx-app.img", slow);
    StartSimulator({"--set", "firmware=v1.2.0.0"});
    Start();
    ShowUpdatesPage();
    CancelAt(EVT_MAIN_PROGRESS_TITLE, "Downloading firmware files: ");
    Command(KXMPanel_Updates::ID_ACTION);
    ASSERT_TRUE(WaitForUpdate(1));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(updateResults, std::vector<int>({oneclick::kUpdateCancelled}));
    ASSERT_GE(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "Update result");
    EXPECT_EQ(prompts->asked[1].message, "The Kestrix update was cancelled.");
    EXPECT_EQ(SimRequests("0x06"), 0u) << "the updater was sent";

    ASSERT_TRUE(WaitForChecks(2));
    EXPECT_EQ(checkResults, std::vector<int>({1, 1}));
    ASSERT_EQ(prompts->asked.size(), 3u);
    EXPECT_EQ(prompts->asked[2].kind, "pending-ops");
    EXPECT_EQ(StatusBar(), std::string("KX firmware ") + kNewest + " available! Switch to Updates to begin.");
    EXPECT_EQ(Action(), "Begin firmware update");
    EXPECT_TRUE(page->IsAttentionIconShown());
    EXPECT_EQ(autoBackups, 2);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }) && WaitForQuietLoop());  // a second update would hold it
    EXPECT_EQ(updateResults.size(), 1u);
    EXPECT_EQ(DeviceVersion(), "v1.2.0.0");
}

// The device earns its token from the web API, whose check offers the newer firmware
// with the pending operations' question (not the static links' firmware-only form).
// "Skip All" there keeps the offer as on the static links: status, label and icon stay,
// the backup follows, and nothing starts.
TEST_F(UpdatesPageTest, SkipAllOnTheWebApiOfferKeepsTheOffer) {
    ASSERT_NO_FATAL_FAILURE(UseWebApi());
    sim::servers::FakeWebApi& api = *webApi;
    api.offerFirmware(kNewest, 0,
                      sim::servers::ApiFetchReply(ProgramChannel::DeviceLayout(), channel->server->baseUrl()));
    PagePromptScript prompts;
    prompts->pendingOps.push_back({false, false, false});  // Skip All
    StartSimulator({"--set", "firmware=v1.2.0.0"});
    Start();
    EXPECT_EQ(api.count("POST", "api/v1/firmware/update_check"), 1);
    EXPECT_EQ(checkResults, std::vector<int>({1}));
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].kind, "pending-ops");
    EXPECT_EQ(prompts->asked[0].message, "all");
    EXPECT_EQ(StatusBar(), std::string("KX firmware ") + kNewest + " available! Switch to Updates to begin.");
    EXPECT_EQ(Action(), "Begin firmware update");
    EXPECT_TRUE(page->IsAttentionIconShown());
    EXPECT_EQ(autoBackups, 1);
    EXPECT_TRUE(updateResults.empty());
    EXPECT_EQ(api.count("POST", "api/v1/firmware/update_fetch"), 0);
    EXPECT_EQ(DeviceVersion(), "v1.2.0.0");
}

// Ctrl+F on the Updates page with a web API that holds each reply for seconds: Cancel
// ends the check within about a second wherever it is, in its first request, in the
// device's session step or in the update check itself. Each request watches Cancel, not
// only the points between the steps; a request that did not would end with its reply.
TEST_F(UpdatesPageTest, CancelEndsTheCheckWithinASecondWhileTheWebApiHoldsEachReply) {
    ASSERT_NO_FATAL_FAILURE(UseWebApi());
    sim::servers::FakeWebApi& api = *webApi;
    StartSimulator({});
    Start();
    ASSERT_EQ(api.count("POST", "api/v1/firmware/update_check"), 1) << "the check did not ask the web API";
    ASSERT_TRUE(WaitForBackupEnd(frame));
    ShowUpdatesPage();
    api.holdReplies(seconds(4));
    const struct {
        const char* method;
        const char* path;
    } requests[] = {
        {"PATCH", "api/v1/installs"},  // the check's first request
        {"GET", "api/v1/challenge"},   // the session step
        {"POST", "api/v1/firmware/update_check"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.path);
        const size_t before = checkResults.size();
        const int asked = api.count(request.method, request.path);
        ASSERT_EQ(Action(), "Check for firmware update");
        Command(KXMPanel_Updates::ID_ACTION);  // Ctrl+F
        ASSERT_TRUE(PumpUntil([&] { return api.count(request.method, request.path) > asked; }, seconds(30)));
        ASSERT_TRUE(frame->IsBusy());
        PostUiEvent(frame, EVT_MAIN_CANCEL, wxEmptyString, -1);
        const auto cancelledAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(PumpUntil([&] { return checkResults.size() > before; }, seconds(30)));
        // About a second at most, and a busy machine's delays; a request deaf to Cancel
        // ends only with its reply, 4 s after it was sent.
        const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - cancelledAt);
        EXPECT_LT(took.count(), 3000) << "ms from Cancel to the end of the check";
        ASSERT_TRUE(WaitForChecks(before + 1));
        EXPECT_EQ(checkResults.back(), -2);
        EXPECT_EQ(StatusBar(), "");
    }
}

// With updates set to start by themselves, the countdown runs; Cancel during it leaves
// the device and the page as they were, with no result message.
TEST_F(UpdatesPageTest, CancelDuringTheCountdownLeavesTheDeviceAlone) {
    WriteSettings("[Updates]\nWhenNewFirmwareIsAvailable=update\n");
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});
    StartSimulator({"--set", "firmware=v1.2.0.0"});
    // The countdown's seconds pass quickly; Cancel comes with its second second.
    ASSERT_NO_FATAL_FAILURE(Build());
    page->SetCountdownSleep([](milliseconds) { std::this_thread::sleep_for(milliseconds(1)); });
    CancelAt(EVT_MAIN_PROGRESS, "Starting Kestrix update in 4 seconds...");
    frame->Show();
    ASSERT_TRUE(WaitForChecks(1));
    ASSERT_TRUE(PumpUntil([&] { return cancelled && !frame->IsBusy() && !frame->GetConnection()->updateInProgress(); },
                          seconds(20)));
    ASSERT_TRUE(WaitForQuietLoop());  // a result posted before the end has arrived
    EXPECT_TRUE(updateResults.empty());
    EXPECT_EQ(prompts->asked.size(), 1u);  // the offer only: no result message
    EXPECT_EQ(DeviceVersion(), "v1.2.0.0");
    EXPECT_EQ(Action(), "Begin firmware update");
    EXPECT_TRUE(frame->GetConnection()->mutex().try_lock());
    frame->GetConnection()->mutex().unlock();
}

// "Update immediately" with the offer taken while the connect's device listing still
// runs (a slow device): the update starts only once the listing has ended and the
// window is free, without holding the GUI thread meanwhile, and then runs as chosen: the
// device gets its updater's manifest. On the static links the device report, which
// waits for the device the listing holds, goes first; on the web API there is no report,
// and only the wait for the window keeps the update from starting under the listing.
void UpdatesPageTest::UpdateImmediatelyDuringASlowListing(bool viaWebApi) {
    WriteSettings("[Updates]\nWhenNewFirmwareIsAvailable=update\n");
    PagePromptScript prompts;
    prompts->pendingOps.push_back({true, true, false});  // Proceed as soon as it shows
    prompts->answers.push_back(wxID_OK);                 // "The Kestrix update was successful!"
    std::unique_ptr<sim::servers::FakeWebApi> api;
    // The token the device earns here is of this test only, however it ends.
    struct ClearToken {
        ~ClearToken() { webapi::clear_device_token(); }
    } clearToken;
    if (viaWebApi) {
        api = std::make_unique<sim::servers::FakeWebApi>(sim::servers::Scheme::Https);
        api->offerFirmware(kNewest, 0,
                           sim::servers::ApiFetchReply(ProgramChannel::DeviceLayout(), channel->server->baseUrl()));
        ASSERT_TRUE(product::SetOverride("WebApiHost", "127.0.0.1:" + std::to_string(api->port())));
        webapi::clear_device_token();
    }
    StartSimulator({"--set", "firmware=v1.2.0.0", "--set", "list-delay-ms=1500"});
    // The check's last step waits for the server (the static version file, or the notes
    // after the web API's offer): a listing asked for then still runs when the offer comes.
    const std::string slowPath = viaWebApi ? std::string("support/kestrix/KX-XAA-007/") + kNewest + "/KX3-XAA-007.html"
                                           : "support/kestrix/KX-XAA-007/version_v3.txt";
    sim::servers::PathFaults slow;
    slow.delayMs = 3000;
    channel->server->setFaults(slowPath, slow);
    ASSERT_NO_FATAL_FAILURE(Build());
    page->SetCountdownSleep([](milliseconds) { std::this_thread::sleep_for(milliseconds(1)); });
    auto* manage = dynamic_cast<KXMPanel_Manage*>(frame->GetPages()[0]);
    ASSERT_TRUE(manage);
    bool listingAtOffer = false;
    page->Bind(EVT_UPDATES_CHECK_FINISHED, [&](wxCommandEvent& e) {
        listingAtOffer = manage->IsListingRunning();
        e.Skip();
    });
    // The update starts as a click of the action button.
    bool started = false;
    bool windowBusyAtStart = false;
    page->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
        if (e.GetId() == KXMPanel_Updates::ID_ACTION && !started) {
            started = true;
            windowBusyAtStart = frame->IsBusy();
        }
        e.Skip();
    });
    frame->Show();
    ASSERT_TRUE(GuiTest::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    MainLoopProbe probe;
    ASSERT_TRUE(GuiTest::PumpUntil([&] { return channel->server->getCount(slowPath) > 0; }, seconds(30)));
    PostUiEvent(manage, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // the device is listed (again)
    ASSERT_TRUE(GuiTest::PumpUntil([&] { return !checkResults.empty(); }, seconds(30)));
    EXPECT_EQ(checkResults, std::vector<int>({1}));
    EXPECT_TRUE(listingAtOffer) << "the listing ended before the offer: the case is not made";
    // The screenshot is the test's own work on the GUI thread (on a loaded machine it
    // takes seconds): the probe leaves it ou
    const milliseconds heldBeforeShot = probe.Longest();
    if (manage->IsListingRunning() && updateResults.empty())
        GuiTest::SaveScreenshot(viaWebApi ? "updates_update_waits_for_the_listing_web_api"
                                          : "updates_update_waits_for_the_listing");
    probe.Reset();
    ASSERT_TRUE(GuiTest::PumpUntil([&] { return started; }, seconds(60)));
    ASSERT_FALSE(windowBusyAtStart) << "the update started while the listing held the window";
    ASSERT_TRUE(GuiTest::PumpUntil([&] { return !updateResults.empty(); }, seconds(120)));
    EXPECT_EQ(updateResults, std::vector<int>({2}));
    EXPECT_GE(SimRequests("0x06"), 1u) << "the device never got the updater's manifest";
    EXPECT_LT(std::max(heldBeforeShot, probe.Longest()), kFaultHold) << "the GUI thread was held while the update waited";
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].message, "The Kestrix update was successful!");
}

TEST_F(UpdatesPageTest, UpdateImmediatelyChosenDuringASlowListingStartsOnceTheListingHasEnded) {
    UpdateImmediatelyDuringASlowListing(false);
}

TEST_F(UpdatesPageTest, UpdateImmediatelyOfferedByTheWebApiDuringASlowListingStartsOnceTheListingHasEnded) {
    UpdateImmediatelyDuringASlowListing(true);
}

// Cancel during the check that a connect starts while another page is shown: the check
// ends at once as cancelled, with an empty status and no backup. The server never
// answers: a check that did not watch its Cancel would end only when its transfer gave
// up (after 20 s).
TEST_F(UpdatesPageTest, CancelDuringTheStartUpCheckEndsItAsCancelled) {
    sim::servers::PathFaults silent;
    silent.delayMs = 10 * 60 * 1000;
    channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", silent);
    StartSimulator({});
    ASSERT_NO_FATAL_FAILURE(Build());
    CancelAt(EVT_MAIN_BEGIN_BUSY, "Checking for new firmware for your Kestrix...");
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return cancelled; }));
    const auto cancelledAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !checkResults.empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, seconds(15)) << "the check did not end at the Cancel";
    ASSERT_TRUE(WaitForChecks(1));
    EXPECT_EQ(frame->GetCurrentPageIndex(), 0);
    EXPECT_EQ(checkResults, std::vector<int>({-2}));
    EXPECT_EQ(StatusBar(), "");
    EXPECT_EQ(Action(), "Check for firmware update");
    EXPECT_TRUE(page->GetActionButton()->IsEnabled());
    EXPECT_EQ(autoBackups, 0);
}

// The support options the first time they show, in a window of 1280 by 800 just
// started: the box and each of its controls are shown and laid out inside it, at
// their full size, without a resize or a second toggle.
TEST_F(UpdatesPageTest, SupportOptionsAreLaidOutTheFirstTimeTheyShow) {
    StartSimulator({});
    ASSERT_NO_FATAL_FAILURE(Build());
    frame->SetSize(1280, 800);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    ASSERT_TRUE(WaitForChecks(1));
    ShowUpdatesPage();  // Ctrl+U
    AnswerModalShown(wxID_OK, [&](wxDialog*) {});  // their warning
    Command(KXMPanel_Updates::ID_SUPPORT_OPTIONS);  // Ctrl+Shift+F11
    ASSERT_TRUE(page->IsSupportOptionsShown());
    ASSERT_TRUE(WaitForQuietLoop());
    const std::string shot = SaveScreenshot("updates_support_options_first_show");
    wxWindow* reload = page->FindWindow(KXMPanel_Updates::ID_RELOAD_NOTES);
    ASSERT_TRUE(reload);
    wxWindow* box = reload->GetParent();
    ASSERT_TRUE(box->IsShownOnScreen());
    const wxRect boxRect = box->GetScreenRect();
    const wxRect pageRect = page->GetScreenRect();
    const wxWindow* controls[] = {page->GetExitUpdaterButton(), page->GetOfflineCheckBox(),
                                  page->GetForceUpdateCheckBox(), reload};
    for (const wxWindow* control : controls) {
        SCOPED_TRACE(control->GetLabel().utf8_string());
        EXPECT_TRUE(control->IsShownOnScreen());
        const wxRect at = control->GetScreenRect();
        EXPECT_TRUE(pageRect.Contains(at));
        EXPECT_TRUE(boxRect.Contains(at)) << at.x << "," << at.y << " " << at.width << "x" << at.height << " in "
                                          << boxRect.x << "," << boxRect.y << " " << boxRect.width << "x"
                                          << boxRect.height;
        EXPECT_GE(at.width, control->GetBestSize().x);
        EXPECT_GE(at.height, control->GetBestSize().y);
    }
    // One row, in order, none over another.
    for (size_t i = 1; i < std::size(controls); ++i)
        EXPECT_GE(controls[i]->GetScreenRect().GetLeft(), controls[i - 1]->GetScreenRect().GetRight());
    EXPECT_FALSE(shot.empty());
}

// "Exit updater mode" asks the device on a worker and shows its notice only once the
// worker has let the device go: while the notice is open, the device is free, and the
// device that comes back is connected, checked and listed without waiting for OK.
TEST_F(UpdatesPageTest, TheExitUpdaterNoticeHoldsNoLockAndTheDeviceComingBackIsListedMeanwhile) {
    StartSimulator({});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForBackupEnd(frame));
    ShowUpdatesPage();
    PagePromptScript prompts;
    prompts->answers.push_back(wxID_OK);  // the support options' warning
    Command(KXMPanel_Updates::ID_SUPPORT_OPTIONS);
    ASSERT_TRUE(page->IsSupportOptionsShown());
    ASSERT_TRUE(page->GetExitUpdaterButton()->IsEnabled());

    const size_t listingsBefore = SimRequests("0x26");
    bool noticeShown = false;
    bool deviceFreeAtNotice = false;
    bool backAndListedMeanwhile = false;
    prompts->onMessage = [&](const PageQuestion& question) {
        if (question.message != "Kestrix has exited updater mode.")
            return;
        noticeShown = true;
        // Asked from another thread: the GUI thread may hold what it asks about.
        KXConnection* connection = frame->GetConnection().get();
        deviceFreeAtNotice = std::async(std::launch::async, [connection] {
                                 if (!connection->mutex().try_lock())
                                     return false;
                                 connection->mutex().unlock();
                                 return true;
                             }).get();
        // The device left on the request; the user connects it again with the notice open.
        if (!PumpUntil([&] { return !connection->isConnected(); }))
            return;
        PostUiEvent(frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, 20000);
        backAndListedMeanwhile = PumpUntil(
            [&] {
                return checkResults.size() >= 2 && SimRequests("0x26") > listingsBefore && !frame->IsBusy() &&
                       !frame->IsConnectRunning();
            },
            seconds(40));
    };
    prompts->answers.push_back(wxID_OK);  // the notice
    wxCommandEvent click(wxEVT_BUTTON, KXMPanel_Updates::ID_EXIT_UPDATER);
    click.SetEventObject(page->GetExitUpdaterButton());
    page->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return noticeShown; }));
    EXPECT_TRUE(deviceFreeAtNotice) << "the notice was shown while the device was held";
    EXPECT_TRUE(backAndListedMeanwhile) << "the device coming back waited for the notice";
    EXPECT_EQ(checkResults, std::vector<int>({0, 0}));
    EXPECT_TRUE(frame->GetConnection()->isConnected());
}

// Offline mode, chosen in the support options (their warning first): the next check
// asks no server, and the title says so.
TEST_F(UpdatesPageTest, OfflineModeAsksNoServer) {
    StartSimulator({});
    Start();
    ShowUpdatesPage();
    PagePromptScript prompts;
    prompts->answers.push_back(wxID_OK);
    Command(KXMPanel_Updates::ID_SUPPORT_OPTIONS);  // Ctrl+Shift+F11
    ASSERT_TRUE(page->IsSupportOptionsShown());
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, "Warning");
    wxCheckBox* offline = page->GetOfflineCheckBox();
    EXPECT_TRUE(offline->IsShownOnScreen());
    offline->SetValue(true);
    wxCommandEvent ticked(wxEVT_CHECKBOX, KXMPanel_Updates::ID_OFFLINE);
    ticked.SetEventObject(offline);
    ticked.SetInt(1);
    offline->GetEventHandler()->ProcessEvent(ticked);
    EXPECT_TRUE(PumpUntil([&] { return frame->GetTitle().Contains(" (OFFLINE)"); }));

    channel->server->resetCounts();
    Command(KXMPanel_Updates::ID_ACTION);
    ASSERT_TRUE(WaitForChecks(2));
    EXPECT_EQ(checkResults, std::vector<int>({0, -1}));
    EXPECT_EQ(StatusBar(), "Unable to check for updates.");
    EXPECT_EQ(channel->server->getCount("support/kestrix/KX-XAA-007/version_v3.txt"), 0);
    EXPECT_EQ(autoBackups, 1);  // the first check's only
    Pump(milliseconds(200));
    SaveScreenshot("updates_page_offline_support_options");

    Command(KXMPanel_Updates::ID_SUPPORT_OPTIONS);  // hidden again, without a word
    EXPECT_FALSE(page->IsSupportOptionsShown());
    EXPECT_EQ(prompts->asked.size(), 1u);
}

// Each update result gives its one message; every result but 0 reconnects. The channel
// is scripted here: a check that asks for a verification, and the result under test.
TEST_F(UpdatesPageTest, EachUpdateResultShowsItsMessageAndReconnectsUnlessNothingWasDone) {
    PagePromptScript prompts;
    auto channel = std::make_shared<ScriptedChannel>();
    channel->onCheck = [](update::FirmwareCheckContext&, update::FirmwareCheckRecord& r) {
        r.result = 2;
        r.found = FirmwareVersion("1.5.0.0-12000");
        return update::CheckAnswer::Answered;
    };
    int result = 0;
    channel->onUpdate = [&](update::FirmwareUpdateContext& c) {
        EXPECT_TRUE(c.revisionUpdate);  // a verification is a forced run
        return result;
    };
    StartSimulator({});
    ASSERT_NO_FATAL_FAILURE(Build());
    page->SetChannels({channel});
    int connects = 0;
    frame->Bind(EVT_MAIN_CONNECT_REQUEST, [&](wxCommandEvent& e) {
        ++connects;
        e.Skip();
    });
    prompts->answers.push_back(wxID_CANCEL);  // the verification question: not now
    frame->Show();
    ASSERT_TRUE(WaitForChecks(1));
    EXPECT_EQ(StatusBar(), "Kestrix firmware verification required. Switch to Updates to begin.");
    EXPECT_TRUE(StatusBarWhole()) << frame->GetClientSize().x;
    EXPECT_EQ(prompts->asked.back().caption, "Kestrix Firmware Verification");
    ShowUpdatesPage();

    struct Case {
        int result;
        const char* caption;
        const char* message;
        int answer;
    } cases[] = {
        {2, "Update result", "Kestrix firmware verified and up to date.", wxID_OK},
        {1, "Warning", "The Kestrix needs to be updated again. Please connect it and click Begin Update.", wxID_OK},
        {-2, "Error",
         "The Kestrix must be uninstalled from the vehicle before updating firmware. Please connect the Kestrix to your "
         "vehicle, uninstall it through the Kestrix menu, then reconnect to Kestrix Manager and update.",
         wxID_OK},
        {-1, "Error",
         "An error occurred while updating the Kestrix. Trying a different USB port and USB cable may help the update "
         "complete successfully.\n\nDo you want to open the application log file?",
         wxID_NO},
        {0, "Update result", "The Kestrix is using the latest firmware.", wxID_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_EQ(Action(), "Begin firmware update");
        result = c.result;
        const int connectsBefore = connects;
        const size_t checksBefore = checkResults.size();
        prompts->answers.push_back(c.answer);
        if (c.result != 0)
            prompts->answers.push_back(wxID_CANCEL);  // the recheck's verification question
        const size_t askedBefore = prompts->asked.size();
        Command(KXMPanel_Updates::ID_ACTION);
        ASSERT_TRUE(PumpUntil([&] { return updateResults.size() == static_cast<size_t>(&c - cases + 1); }, seconds(10)));
        ASSERT_TRUE(PumpUntil([&] { return prompts->asked.size() > askedBefore; }, seconds(10)));
        const auto asked = prompts->asked[askedBefore];
        EXPECT_EQ(asked.caption, c.caption);
        EXPECT_EQ(asked.message, c.message);
        if (c.result != 0) {
            ASSERT_TRUE(WaitForChecks(checksBefore + 1));
            EXPECT_EQ(connects, connectsBefore + 1);
        } else {
            ASSERT_TRUE(WaitForQuietLoop());  // a connect the answer began would run now
            EXPECT_FALSE(frame->IsConnectRunning());
            EXPECT_EQ(connects, connectsBefore);
            EXPECT_EQ(Action(), "Check for firmware update");
        }
    }
}

} // namespace
} // namespace kxtest
