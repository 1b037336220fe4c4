// The main window's busy state while flows overlap: the device listing (made slow by the
// simulator) and the firmware check (made slow by its server) each keep the window busy
// until both have ended, in either order, with the texts in the order the user sees
// them, and the firmware check's Cancel shown only while the window shows the check;
// Cancel stops the flow shown and no other (a send beside the check, the check beside
// a map folder's reload); a listing asked for behind a running one never holds the GUI
// thread; and a worker's exception ends its flow with a box while the program goes on.
#include "tests/kestrix_manager/ManagePageFixture.h"

#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/KXMWorkerFailure.h"
#include "kestrix_manager/manage/ManageReport.h"
#include "kestrix_manager/manage/WorkerSlot.h"
#include "tests/kestrix_manager/HeldWorkerEnd.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/support/MapPacks.h"
#include "tests/support/gui/MainLoopProbe.h"
#include "sim/servers/StaticUpdateServer.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

namespace KXMFrameBusy_guitest {
namespace fs = std::filesystem;

using namespace kxtest;

// The listings' report, but the first listing to begin stops there with an error once
// `wait` returns.
class FailingOnceBegun : public ManageReport {
public:
    FailingOnceBegun(std::shared_ptr<ManageReport> own, std::function<void()> wait)
        : own_(std::move(own)), wait_(std::move(wait)) {}
    void beginBusy(const std::string& text, int gauge) override {
        own_->beginBusy(text, gauge);
        if (failed_.exchange(true))
            return;
        wait_();
        throw std::bad_alloc();
    }
    void progress(const std::string& text, int value) override { own_->progress(text, value); }
    void showCancel(bool show) override { own_->showCancel(show); }
    void endBusy() override { own_->endBusy(); }
    void pageProgress(const std::string& text, int value) override { own_->pageProgress(text, value); }
    void deviceFilesScanned() override { own_->deviceFilesScanned(); }

private:
    const std::shared_ptr<ManageReport> own_;
    const std::function<void()> wait_;
    std::atomic<bool> failed_{false};
};

class FrameBusyTest : public ManagePageTest {
protected:
    // Pumps until done() holds; fails when the window was seen not busy before, or
    // showing the listing or the ECU data check with a Cancel (the firmware check's,
    // which cannot stop them).
    bool StaysBusyUntil(const std::function<bool()>& done, const char* what) {
        bool idle = false;
        const bool reached = PumpUntil(
            [&] {
                if (done())
                    return true;
                KXMProgressWindow* window = frame->GetProgressWindow();
                idle = idle || !frame->IsBusy() || !window->IsShown() || frame->GetCurrentPage()->IsEnabled();
                const wxString label = window->PrimaryLabel()->GetLabel();
                if ((label.StartsWith("Scanning Kestrix") || label.StartsWith("Checking ECU Data")) &&
                    window->IsCancelShown())
                    cancelNotTheirs = true;
                return idle;
            },
            std::chrono::seconds(20));
        EXPECT_FALSE(idle) << "the window was not busy before " << what << " ended";
        EXPECT_FALSE(cancelNotTheirs) << "a flow was shown with a Cancel that cannot stop it";
        return reached && !idle;
    }
    bool cancelNotTheirs = false;
    // Each text was shown.
    static bool Shown(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
        for (const auto& w : wanted)
            if (std::find(texts.begin(), texts.end(), w) == texts.end())
                return false;
        return true;
    }
    KXMPanel_Updates* Updates() { return dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]); }
    // Presses the progress window's Cancel as the user does.
    void PressCancel() {
        wxButton* button = frame->GetProgressWindow()->CancelButton();
        wxCommandEvent cancel(wxEVT_BUTTON, button->GetId());
        cancel.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(cancel);
    }
};

TEST_F(FrameBusyTest, ListingAndFirmwareCheckKeepTheWindowBusyUntilBothHaveEnded) {
    // Nine folder listings of 300 ms: the listing outlasts the firmware check.
    StartSimulator({"--set", "list-delay-ms=300"});
    std::vector<std::string> busyTexts;
    frame = new KXMFrame;
    frame->Bind(EVT_MAIN_BEGIN_BUSY, [&](wxCommandEvent& e) {
        busyTexts.push_back(e.GetString().utf8_string());
        e.Skip();
    });
    page = dynamic_cast<KXMPanel_Manage*>(frame->GetPages().front());
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return page->IsListingRunning() && frame->IsBusy(); }, std::chrono::seconds(20)));
    // The check ends first (on a loaded machine it may not): the listing still holds the window.
    ASSERT_TRUE(StaysBusyUntil([&] { return frame->GetRememberedStatusText() == "Your Kestrix is up to date."; },
                               "the firmware check"));
    ASSERT_TRUE(StaysBusyUntil([&] { return page->DeviceListFillCount() == 1; }, "the listing"));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    EXPECT_TRUE(frame->GetCurrentPage()->IsEnabled());
    EXPECT_FALSE(frame->GetProgressWindow()->IsShown());
    EXPECT_TRUE(Shown(busyTexts, {"Scanning Kestrix...", "Checking for new firmware for your Kestrix..."}))
        << ::testing::PrintToString(busyTexts);

    // The other order: a slow server holds the check past the listing.
    sim::servers::PathFaults slow;
    slow.delayMs = 2500;
    channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", slow);
    busyTexts.clear();
    for (KXMPanel* each : frame->GetPages())
        PostUiEvent(each, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the pages
    ASSERT_TRUE(PumpUntil([&] { return Updates()->IsCheckRunning() && frame->IsBusy(); }));
    ASSERT_TRUE(StaysBusyUntil([&] { return page->DeviceListFillCount() == 2; }, "the listing"));
    EXPECT_TRUE(Updates()->IsCheckRunning());
    EXPECT_TRUE(frame->GetProgressWindow()->CancelButton()->IsShown());
    ASSERT_TRUE(StaysBusyUntil([&] { return !Updates()->IsCheckRunning(); }, "the firmware check"));
    ASSERT_TRUE(WaitForConnectFlows(frame));
    EXPECT_TRUE(Shown(busyTexts, {"Scanning Kestrix...", "Checking for new firmware for your Kestrix..."}))
        << ::testing::PrintToString(busyTexts);
}

// A send handed over from another start while the firmware check waits for a slow
// server: the window shows the send with its Cancel, which stops the send only; the
// check goes on to its own end.
TEST_F(FrameBusyTest, ASendsCancelLeavesTheFirmwareCheckBesideItRunning) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    const fs::path pack = temp.write("pc/big.ptp", kxtest::PackOfMaps(10000, kxtest::SmallMap("ABC")));
    sim::servers::PathFaults slow;
    slow.delayMs = 4000;
    channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", slow);
    PostUiEvent(Updates(), EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the page
    KXMProgressWindow* window = frame->GetProgressWindow();
    ASSERT_TRUE(PumpUntil([&] { return Updates()->IsCheckRunning() && window->IsCancelShown(); }));

    wxCommandEvent open(EVT_MAIN_OPEN_FILE);
    open.SetString(wxString::FromUTF8(pack.string()));
    page->GetEventHandler()->ProcessEvent(open);
    ASSERT_TRUE(PumpUntil([&] {
        return window->PrimaryLabel()->GetLabel().StartsWith("Extracting") && window->IsCancelShown() &&
               window->CancelButton()->IsEnabled();
    })) << window->PrimaryLabel()->GetLabel();
    ASSERT_TRUE(Updates()->IsCheckRunning()) << "the check ended before the send could be cancelled beside it";
    wxCommandEvent cancel(wxEVT_BUTTON, window->CancelButton()->GetId());
    cancel.SetEventObject(window->CancelButton());
    window->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
    ASSERT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !Updates()->IsCheckRunning(); }));
    // The check's outcome, once it has told it.
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetRememberedStatusText().StartsWith("Checking"); }));
    EXPECT_EQ(frame->GetRememberedStatusText().utf8_string(), "Your Kestrix is up to date.");
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{});
    ASSERT_TRUE(WaitForConnectFlows(frame));
}

// A map folder's reload (20,000 maps) runs when a connect's firmware check (its server
// holding its answer) begins beside it: the window shows the check with its Cancel, which stops the
// check only; the reload reads every map to its end, and its progress never wrote over
// the check's text meanwhile.
TEST_F(FrameBusyTest, TheFirmwareChecksCancelLeavesAMapReloadBesideItRunning) {
    constexpr int kMaps = 20000;
    const fs::path maps = temp.path() / "KXMaps";
    for (int i = 0; i < kMaps; ++i)
        temp.write("KXMaps/f" + std::to_string(i / 500) + "/map" + std::to_string(i) + ".ptm",
                   kxtest::SmallMap("ABC", i));
    StartSimulator({});
    WriteSettings("[Manage]\nMapsLocation=" + maps.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    // The check's server holds its answer past any wait here: only Cancel ends it.
    SlowFirmwareCheck(600000);
    KXMProgressWindow* window = frame->GetProgressWindow();
    const auto label = [&] { return window->PrimaryLabel()->GetLabel().utf8_string(); };

    page->OnPageCommand();  // the map section shows, and its reload runs
    ASSERT_TRUE(PumpUntil([&] { return page->IsMapReloadRunning() && frame->IsBusy(); }));
    PostUiEvent(Updates(), EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the page
    ASSERT_TRUE(PumpUntil([&] {
        return Updates()->IsCheckRunning() && window->IsCancelShown() && window->CancelButton()->IsEnabled() &&
               label().rfind("Checking for new firmware", 0) == 0;
    })) << label();
    // The reload's texts while the check is shown stay the reload's.
    int reloadTexts = 0;
    frame->Bind(EVT_MAIN_PROGRESS, [&](wxCommandEvent& e) {
        ++reloadTexts;
        e.Skip();
    });
    bool checkTextLost = false;
    PumpUntil([&] {
        checkTextLost = checkTextLost || label().rfind("Checking for new firmware", 0) != 0;
        return reloadTexts >= 2 || !page->IsMapReloadRunning();
    });
    EXPECT_FALSE(checkTextLost) << label();
    ASSERT_TRUE(page->IsMapReloadRunning()) << "the reload ended before the check's Cancel";
    // Cancel is pressed on the check: the flow the window shows.
    ASSERT_TRUE(Updates()->IsCheckRunning() && window->IsCancelShown() &&
                label().rfind("Checking for new firmware", 0) == 0)
        << label();
    PressCancel();
    ASSERT_TRUE(PumpUntil([&] { return !Updates()->IsCheckRunning(); }));
    ASSERT_TRUE(PumpUntil([&] { return !page->IsMapReloadRunning() && !frame->IsBusy(); }, std::chrono::seconds(180)));
    const auto& entries = page->MapCatalogShown().entries;
    EXPECT_EQ(entries.size(), size_t(kMaps));
    const auto read = std::count_if(entries.begin(), entries.end(),
                                    [](const MapEntry& e) { return !e.digest.empty() && e.loadedDigest == e.digest; });
    EXPECT_EQ(read, kMaps) << "the check's Cancel stopped the reload";
    EXPECT_EQ(page->GetMapList()->GetItemCount(), kMaps);
}

// A listing asked for while a slow one runs (a connect telling the page again) follows
// it on its worker: the GUI thread never waits for the running one.
TEST_F(FrameBusyTest, AListingAskedForBehindARunningOneNeverHoldsTheWindow) {
    // Nine folder listings of 400 ms each.
    StartSimulator({"--set", "list-delay-ms=400"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    const int fills = page->DeviceListFillCount();
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the page
    // Begun: a listing asked for before the running one began is made once with it.
    ASSERT_TRUE(PumpUntil([&] { return page->IsListingBegun(); }));
    MainLoopProbe probe;
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);
    ASSERT_TRUE(PumpUntil([&] { return page->DeviceListFillCount() >= fills + 2 && !page->IsListingRunning() &&
                                       !frame->IsBusy(); },
                          std::chrono::seconds(60)));
    EXPECT_LT(probe.LongestMs(), kFaultHold.count()) << "the GUI thread waited for the running listing";
}

// A send accepted with its last question (Yes to the copy) is busy from the handler that
// took the answer: a call queued while the question is up runs once that handler has
// returned, before anything the send's worker posts, and finds the window busy; the
// window stays busy until the listing after the send.
TEST_F(FrameBusyTest, ASendIsBusyFromTheAnswerThatAcceptsIt) {
    const fs::path map = temp.write("pc/one.ptm", kxtest::SmallMap("ABC", 7));
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=1\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    PagePromptScript prompts;
    prompts->answers.push_back(wxID_YES);
    int busyAfterAnswer = -1;
    prompts->onMessage = [&](const PageQuestion&) {
        frame->CallAfter([&] { busyAfterAnswer = frame->IsBusy() ? 1 : 0; });
    };
    wxCommandEvent open(EVT_MAIN_OPEN_FILE);
    open.SetString(wxString::FromUTF8(map.string()));
    page->GetEventHandler()->ProcessEvent(open);
    ASSERT_TRUE(PumpUntil([&] {
        return busyAfterAnswer >= 0 && !page->IsSendRequestActive() && !frame->IsBusy() && !page->IsListingRunning();
    }));
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, "Confirm File Copy");
    EXPECT_EQ(busyAfterAnswer, 1) << "the send began busy only from its worker";
    EXPECT_EQ(DeviceNames({"maps"}).count("one.ptm"), 1u);
}

// A worker that throws (std::bad_alloc, as a picture too large for the memory left
// makes it) ends its flow: the window is free again, a box names the work that stopped
// and why, and the program goes on; the same command asked for again runs to its end. A
// table over every worker slot of the window and its pages, each through the command that
// starts its flow.
TEST_F(FrameBusyTest, AWorkersExceptionEndsItsFlowWithABoxAndTheProgramGoesOn) {
    const fs::path maps = temp.path() / "KXMaps";
    for (int i = 0; i < 20; ++i)
        temp.write("KXMaps/map" + std::to_string(i) + ".ptm", kxtest::SmallMap("ABC", i));
    temp.write("KXMaps/two.ptp", kxtest::PackOfMaps(2, [](int k) { return kxtest::SmallMap("ABC", 100 + k); }));
    const fs::path pack = temp.write("pc/three.ptp", kxtest::PackOfMaps(3, kxtest::SmallMap("ABC")));
    fs::create_directories(deviceFolder / "datalog");
    for (int i = 0; i < 6; ++i)
        std::ofstream(deviceFolder / "datalog" / ("log" + std::to_string(i) + ".log")) << "a log";
    std::ofstream(deviceFolder / "datalog" / "kept.log") << "a log to save";
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nConfirmImportingMapsToKX=0\nAutoConnect=0\nMapsLocation=" +
                  maps.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    page->OnPageCommand();  // the map section, for its reload
    ASSERT_TRUE(PumpUntil([&] { return page->GetMapList()->GetItemCount() == 21 && !frame->IsBusy(); }));
    PagePromptScript prompts;
    const fs::path chosen = temp.path() / "chosen";
    fs::create_directories(chosen);

    int programChecks = 0;
    int diagnostics = 0;
    int arrivals = 0;
    CountEvents(frame, EVT_MAIN_PROGRAM_UPDATE_RESULT, programChecks);
    CountEvents(Updates(), EVT_MAIN_RESUME_PENDING, diagnostics);
    CountEvents(frame, EVT_USB_DEVICE_ARRIVED, arrivals);
    const auto connected = [&] { return frame->GetConnection()->isConnected(); };
    const auto onDevice = [&](const std::string& path) { return fs::exists(deviceFolder / path); };
    const auto tempEmpty = [] {
        std::error_code ec;
        const fs::path folder = fs::path(kxm::StorageFolderPath()) / "temp";
        return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
    };
    const auto selectMap = [&](const std::string& name) {
        auto* list = page->GetMapList();
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const MapEntry* entry = list->RowEntry(row);
            list->SetItemState(row, entry && entry->fileName == name ? wxLIST_STATE_SELECTED : 0,
                               wxLIST_STATE_SELECTED);
        }
    };
    const auto click = [&](wxWindow* button) {
        wxCommandEvent e(wxEVT_BUTTON, button->GetId());
        e.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(e);
    };
    // The device leaves (Eject) and is back on the bus, not connected.
    const auto ejected = [&] {
        const int before = arrivals;
        Shortcut(6000);
        return PumpUntil([&] { return !connected() && arrivals > before && !frame->IsBusy(); });
    };
    int victim = 0;
    int imports = 0;
    // The run under way has the fault; what a count was when the run was asked for.
    bool faulted = false;
    int asked = 0;
    const auto deleteOne = [&] {
        Select({"log" + std::to_string(victim++) + ".log"});
        prompts->answers.push_front(wxID_YES);  // before the failure's box
        click(page->FindWindow(ID_MANAGE_DELETE_FILES));
    };
    const auto deletedAll = [&] { return !onDevice("datalog/log" + std::to_string(victim - 1) + ".log"); };
    const auto importOne = [&] {
        const std::string name = "import" + std::to_string(++imports) + ".ptm";
        prompts->files.push_back({temp.write("pc/" + name, kxtest::SmallMap("ABC", 500 + imports)).string()});
        Shortcut(ID_MANAGE_IMPORT);
    };
    const auto imported = [&] { return onDevice("maps/import" + std::to_string(imports) + ".ptm"); };

    const struct {
        const char* slot;
        const char* flow;
        std::function<void()> ask;
        std::function<bool()> done;  // the flow ran to its end
    } cases[] = {
        {"send check", "Preparing the files to send",
         [&] {
             wxCommandEvent open(EVT_MAIN_OPEN_FILE);
             open.SetString(wxString::FromUTF8(pack.string()));
             page->GetEventHandler()->ProcessEvent(open);
         },
         [&] { return DeviceNames({"maps"}).count("0.ptm") == 1; }},
        // The request's own folder goes with it, however it ends.
        {"send", "Sending files to the Kestrix", importOne, [&] { return imported() && tempEmpty(); }},
        {"delete", "Deleting files on the Kestrix", deleteOne, deletedAll},
        // The send's own busy state ends with its listing, however that ends; a failed
        // listing leaves nothing listed to delete, and the next send's listing fills the list.
        {"listing", "Listing the Kestrix's files", importOne,
         [&] { return imported() && !DeviceList()->IsPlaceholder(); }},
        {"listing release", "Releasing a listing", deleteOne, deletedAll},
        {"copy to the PC", "Copying files from the Kestrix",
         [&] {
             Select({"kept.log"});
             if (!faulted)  // a failed copy asks for no folder
                 prompts->folders.push_back(chosen.string());
             Shortcut(ID_MANAGE_SAVE);
         },
         [&] { return fs::exists(chosen / "kept.log"); }},
        // The copies of a save whose folder was not chosen go; the next removal takes
        // those the failed one left.
        {"folder removal", "Removing temporary files",
         [&] {
             Select({"kept.log"});
             prompts->folders.push_back("");
             Shortcut(ID_MANAGE_SAVE);
         },
         tempEmpty},
        {"map details", "Loading map details", [&] { Shortcut(ID_MANAGE_REFRESH_MAPS); },
         [&] { return page->GetMapList()->GetItemCount() >= 21; }},
        {"unpack", "Unpacking map packs",
         [&] {
             selectMap("two.ptp");
             Shortcut(ID_MANAGE_UNPACK);
         },
         [&] { return fs::exists(maps / "two" / "m" / "1.ptm"); }},
        {"pack contents", "Reading the map pack",
         [&] {
             selectMap("");
             selectMap("two.ptp");
         },
         [&] { return page->MapDetailsPane().nameLabel->GetLabel() == "Map Pack Includes:"; }},
        {"firmware check", "Checking for new firmware",
         [&] { PostUiEvent(Updates(), EVT_UPDATES_CHECK_FIRMWARE, wxEmptyString, -1); },
         [&] { return frame->GetRememberedStatusText() == "Your Kestrix is up to date."; }},
        {"program update check", "Checking for a Kestrix Manager update",
         [&] {
             frame->SelectPage(1);
             WriteConfigBool("/Globals/KXMUpdatePending", true);
             prompts->answers.push_front(wxID_YES);  // the update of the program first
             asked = programChecks;
             Shortcut(KXMPanel_Updates::ID_ACTION);
             WriteConfigBool("/Globals/KXMUpdatePending", false);
         },
         [&] { return programChecks > asked; }},
        {"diagnostic file", "Retrieving the diagnostic file",
         [&] {
             frame->GetConnection()->setWebSessionActive(false);
             AnswerModalWith([](wxDialog* d) {
                 wxWindow* button = wxWindow::FindWindowByLabel("&Get Diagnostic File", d);
                 return button ? button->GetId() : static_cast<int>(wxID_CANCEL);
             });
             if (!faulted)
                 AnswerModal(wxID_CANCEL);  // the save dialog of the copy
             asked = diagnostics;
             Shortcut(6001);
         },
         [&] { return diagnostics > asked; }},
        // Ended once the device is back on the bus, for the connect that follows.
        {"eject", "Ejecting the Kestrix",
         [&] {
             asked = arrivals;
             Shortcut(6000);
         },
         [&] { return !connected() && arrivals > asked; }},
        {"connect", "Connecting to the Kestrix",
         [&] {
             if (connected()) {
                 ASSERT_TRUE(ejected());
             }
             Shortcut(6000);
         },
         [&] { return connected() && frame->GetRememberedStatusText() == "Your Kestrix is up to date."; }},
        {"ECU data backup", "Backing up the ECU data",
         [&] {
             ASSERT_TRUE(ejected());
             Shortcut(6000);
         },
         [&] { return connected() && frame->GetRememberedStatusText() == "Your Kestrix is up to date."; }},
        {"exit updater mode", "Exiting updater mode",
         [&] {
             frame->SelectPage(1);
             if (!Updates()->IsSupportOptionsShown()) {
                 prompts->answers.push_front(wxID_OK);  // their warning
                 Shortcut(KXMPanel_Updates::ID_SUPPORT_OPTIONS);
             }
             if (!faulted)
                 prompts->answers.push_back(wxID_OK);  // "Kestrix has exited updater mode."
             click(Updates()->GetExitUpdaterButton());
         },
         [&] { return !connected(); }},
    };
    const auto idle = [&] {
        auto* backup = frame->GetEcuDataBackup();
        return !frame->IsBusy() && !page->IsSendRequestActive() && !page->IsMapReloadRunning() &&
               !Updates()->IsCheckRunning() && !page->IsListingRunning() && !page->IsDeleteRunning() &&
               !page->IsCopyToPcRunning() && !page->IsUnpackRunning() && !page->IsSendCheckRunning() &&
               !page->IsPackContentsLoading() && !frame->IsConnectRunning() && !frame->IsDiagnosticFileRunning() &&
               !(backup && backup->slot().current() && backup->slot().current()->Active());
    };
    const auto failures = [&](const std::string& text) {
        return std::count_if(prompts->asked.begin(), prompts->asked.end(),
                             [&](const PageQuestion& q) { return q.message == text; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const std::string slot = c.slot;
        const std::string box = FlowFailureText(c.flow, std::bad_alloc().what());
        // Once: the slot's next work throws.
        auto thrown = std::make_shared<std::atomic<bool>>(false);
        worker_test::SetFault([slot, thrown](const std::string& name) {
            if (name == slot && !thrown->exchange(true))
                throw std::bad_alloc();
        });
        prompts->asked.clear();
        prompts->answers.push_back(wxID_OK);
        faulted = true;
        ASSERT_NO_FATAL_FAILURE(c.ask());
        ASSERT_TRUE(PumpUntil([&] { return failures(box) > 0 && idle(); }, std::chrono::seconds(30)))
            << ::testing::PrintToString(prompts->asked.size());
        worker_test::SetFault(nullptr);
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_EQ(failures(box), 1);
        EXPECT_EQ(prompts->asked.back().caption, "Kestrix Manager Error");
        EXPECT_TRUE(frame->GetCurrentPage()->IsEnabled());
        // The program goes on: the same flow runs to its end.
        if (slot == "firmware check") {
            EXPECT_EQ(frame->GetRememberedStatusText(), "Unable to check for updates.");
        }
        prompts->asked.clear();
        faulted = false;
        // The flows whose result the window takes from the worker: the worker's end held
        // past the bound, which the window never waits for (its result follows that end).
        const bool resultTaken = slot == "send check" || slot == "unpack" || slot == "firmware check" ||
                                 slot == "diagnostic file";
        std::optional<HeldWorkerEnd> held;
        if (resultTaken)
            held.emplace(slot);
        ASSERT_NO_FATAL_FAILURE(c.ask());
        MainLoopProbe probe;
        EXPECT_TRUE(PumpUntil([&] { return c.done() && idle(); }, std::chrono::seconds(30)));
        held.reset();
        EXPECT_LT(probe.LongestMs(), kFaultHold.count()) << "the window waited for the worker's end";
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_EQ(failures(box), 0);
        EXPECT_EQ(DropModalAnswers(), 0u);
        if (HasFailure())
            return;
        frame->SelectPage(0);
    }
}

// A listing that stops on an error ends the busy holds of its own run and no other. The
// run a delete asked for is held back as it begins, a send beside it asks for a listing
// meanwhile (the same run lists what it left), and the run throws: both commands end with
// it, and no listing is left due while the window is free. The list then says that the
// listing failed, neither that it still scans nor the files it no longer knows; a send is
// offered, filter, save and delete are not; the next listing the program makes (a
// send's) fills the list again. A run that fails once it has begun leaves the holds asked
// for meanwhile to the next run.
TEST_F(FrameBusyTest, AFailedListingEndsTheHoldsOfItsOwnRunAndTheListSaysSo) {
    fs::create_directories(deviceFolder / "datalog");
    for (int i = 0; i < 3; ++i)
        std::ofstream(deviceFolder / "datalog" / ("log" + std::to_string(i) + ".log")) << "a log";
    const fs::path first = temp.write("pc/first.ptm", kxtest::SmallMap("ABC", 1));
    const fs::path second = temp.write("pc/second.ptm", kxtest::SmallMap("ABC", 2));
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1", "--set", "list-delay-ms=100"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nConfirmImportingMapsToKX=0\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    PagePromptScript prompts;

    // The listing slot's next work waits as it begins until the test lets it go, then throws.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        void Release() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
        bool Entered() {
            std::lock_guard<std::mutex> lock(mutex);
            return entered;
        }
    };
    auto gate = std::make_shared<Gate>();
    const auto wait = [gate] {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->entered = true;
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->released; });
    };
    auto thrown = std::make_shared<std::atomic<bool>>(false);
    worker_test::SetFault([wait, thrown](const std::string& slot) {
        if (slot != "listing" || thrown->exchange(true))
            return;
        wait();
        throw std::bad_alloc();
    });
    // However the test ends, the worker goes on and no later test meets the fault.
    struct Restore {
        std::shared_ptr<Gate> gate;
        ~Restore() {
            gate->Release();
            worker_test::SetFault(nullptr);
        }
    } restore{gate};

    const auto idle = [&] {
        return !frame->IsBusy() && !page->IsListingRunning() && !page->IsDeleteRunning() &&
               !page->IsSendRequestActive() && !page->IsSendCheckRunning();
    };
    const auto send = [&](const fs::path& map) {
        wxCommandEvent open(EVT_MAIN_OPEN_FILE);
        open.SetString(wxString::FromUTF8(map.string()));
        page->GetEventHandler()->ProcessEvent(open);
    };
    const auto enabled = [&](int id) { return page->FindWindow(id)->IsEnabled(); };
    const std::string box = FlowFailureText("Listing the Kestrix's files", std::bad_alloc().what());
    const auto failures = [&] {
        return std::count_if(prompts->asked.begin(), prompts->asked.end(),
                             [&](const PageQuestion& q) { return q.message == box; });
    };

    const int fills = page->DeviceListFillCount();
    Select({"log0.log"});
    prompts->answers.push_back(wxID_YES);
    wxWindow* deleteButton = page->FindWindow(ID_MANAGE_DELETE_FILES);
    wxCommandEvent click(wxEVT_BUTTON, deleteButton->GetId());
    click.SetEventObject(deleteButton);
    deleteButton->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return gate->Entered(); }));
    send(first);
    ASSERT_TRUE(PumpUntil([&] { return page->ListingHoldsWaiting() == 2; })) << "the send asked for no listing";
    ASSERT_TRUE(frame->IsBusy());
    prompts->answers.push_back(wxID_OK);  // the failure's box
    gate->Release();
    ASSERT_TRUE(PumpUntil([&] { return failures() > 0 && idle(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(page->DeviceListFillCount(), fills)
        << "another listing ran after the failed one: the window was free while it was due";
    EXPECT_FALSE(fs::exists(deviceFolder / "datalog" / "log0.log"));
    EXPECT_EQ(DeviceNames({"maps"}).count("first.ptm"), 1u);
    EXPECT_TRUE(DeviceList()->IsPlaceholder());
    EXPECT_EQ(List()->GetItemCount(), 1);
    EXPECT_EQ(List()->GetItemText(0).utf8_string(), kListingFailedText);
    EXPECT_FALSE(Filter()->IsEnabled());
    EXPECT_FALSE(enabled(ID_MANAGE_SAVE));
    EXPECT_FALSE(enabled(ID_MANAGE_DELETE_FILES));
    EXPECT_TRUE(enabled(ID_MANAGE_IMPORT));
    EXPECT_NE(frame->GetTitle().Find("Connected"), wxNOT_FOUND) << frame->GetTitle();
    SaveScreenshot("device_list_after_a_failed_listing");

    // The next listing the program makes fills the list.
    send(second);
    ASSERT_TRUE(PumpUntil([&] { return page->DeviceListFillCount() > fills && idle(); }));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"log1.log", "log2.log"}));
    EXPECT_TRUE(Filter()->IsEnabled());
    EXPECT_TRUE(enabled(ID_MANAGE_SAVE));
    EXPECT_TRUE(enabled(ID_MANAGE_DELETE_FILES));
    EXPECT_EQ(DeviceNames({"maps"}).count("second.ptm"), 1u);

    // The listing of a connect fails at once: the list says so, not "Scanning Kestrix..."
    // for good; the next connect's listing fills it.
    int arrivals = 0;
    CountEvents(frame, EVT_USB_DEVICE_ARRIVED, arrivals);
    const auto reconnect = [&] {
        const int before = arrivals;
        Shortcut(6000);  // Eject; the device is back on the bus
        ASSERT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected() && arrivals > before && idle(); }));
        Shortcut(6000);  // Connect
        ASSERT_TRUE(PumpUntil([&] { return frame->GetConnection()->isConnected(); }));
        ASSERT_TRUE(WaitForConnectFlows(frame));
        ASSERT_TRUE(PumpUntil(idle));
    };
    thrown->store(false);
    gate->Release();  // this time it throws as it begins
    prompts->asked.clear();
    prompts->answers.push_back(wxID_OK);  // the failure's box
    const int fillsBefore = page->DeviceListFillCount();
    ASSERT_NO_FATAL_FAILURE(reconnect());
    ASSERT_TRUE(PumpUntil([&] { return failures() > 0 && idle(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(page->DeviceListFillCount(), fillsBefore);
    EXPECT_EQ(List()->GetItemText(0).utf8_string(), kListingFailedText);
    EXPECT_TRUE(enabled(ID_MANAGE_IMPORT));
    ASSERT_NO_FATAL_FAILURE(reconnect());
    ASSERT_TRUE(PumpUntil([&] { return page->DeviceListFillCount() > fillsBefore && idle(); }));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"log1.log", "log2.log"}));

    // A run that fails once it has begun ends the holds it took: a send that asks for a
    // listing meanwhile waits for the next run, which lists what it sent, and the send
    // ends only after it.
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->entered = gate->released = false;
    }
    const std::shared_ptr<ManageReport> own = page->ListingReport();
    page->SetListingReport(std::make_shared<FailingOnceBegun>(own, wait));
    prompts->asked.clear();
    Select({"log1.log"});
    prompts->answers.push_back(wxID_YES);
    deleteButton->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return gate->Entered(); }));
    send(temp.write("pc/third.ptm", kxtest::SmallMap("ABC", 3)));
    ASSERT_TRUE(PumpUntil([&] { return page->ListingHoldsWaiting() == 1; })) << "the send asked for no listing";
    const int fillsBegun = page->DeviceListFillCount();
    prompts->answers.push_back(wxID_OK);  // the failure's box
    gate->Release();
    bool sendEndedFirst = false;
    ASSERT_TRUE(PumpUntil([&] {
        sendEndedFirst = sendEndedFirst || (!page->IsSendRequestActive() && page->DeviceListFillCount() == fillsBegun);
        return failures() > 0 && idle();
    }));
    ASSERT_TRUE(WaitForQuietLoop());
    page->SetListingReport(own);
    EXPECT_FALSE(sendEndedFirst) << "the send ended before the listing of what it sent";
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(page->DeviceListFillCount(), fillsBegun + 1);
    EXPECT_EQ(Names(), (std::multiset<std::string>{"log2.log"}));
    EXPECT_EQ(DeviceNames({"maps"}).count("third.ptm"), 1u);
}

}  // namespace KXMFrameBusy_guitest
