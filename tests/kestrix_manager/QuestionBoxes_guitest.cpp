// Every question the program asks, driven through its real flow in the main window
// against the simulator process and the local servers, and answered as a new user
// might: Escape, then the title bar's close button (a close request through the window
// manager), each on the box as it shows for real with the keyboard in it. Either gives
// the box's negative answer: no file, map, backup, image, setting or firmware changes,
// and nothing is downloaded.
#include "tests/kestrix_manager/ManagePageFixture.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "kestrix_manager/manage/PagePause.h"
#include "tests/support/MapPacks.h"
#include "sim/SimEcuBackup.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/SyscallTracer.h"

#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/image.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {
namespace QuestionBoxes_guitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's own dialogs for every question; the folder chooser of a save and, where
// a row says so, the firmware offer are answered by the test.
class RealQuestionPrompts : public KXMPagePrompts {
public:
    std::string folder;
    bool scriptedOffer = false;
    bool ChooseFolder(wxWindow*, const wxString&, const wxString&, wxString& chosen) override {
        chosen = wxString::FromUTF8(folder);
        return !folder.empty();
    }
    PendingOpsAnswer PendingOperations(wxWindow* parent, const webapi::UpdateCheckResult& result,
                                       bool firmwareOnly) override {
        if (scriptedOffer)
            return {true, true, false};
        return KXMPagePrompts::PendingOperations(parent, result, firmwareOnly);
    }
};

class QuestionBoxes;

struct QuestionCase {
    const char* name;
    const char* title;  // of the box
    // The state the question finds: simulator, settings, files.
    std::function<void(QuestionBoxes&)> prepare;
    // Brings the box up through its flow (the first time the window is not built yet)
    // and returns once what the answer leads to has ended.
    std::function<void(QuestionBoxes&, bool first)> ask;
    // Nothing was done.
    std::function<void(QuestionBoxes&)> unchanged;
};

void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

class QuestionBoxes : public ManagePageTest, public ::testing::WithParamInterface<QuestionCase> {
public:
    // What the rows of the table use.
    using ManagePageTest::deviceFolder;
    using ManagePageTest::page;
    using ManagePageTest::PressKeyInList;
    using ManagePageTest::Select;
    using ManagePageTest::Shortcut;
    using ManagePageTest::Start;
    using ManagePageTest::updateChecked;
    using KxsimWindowTest::channel;
    using KxsimWindowTest::frame;
    using KxsimWindowTest::temp;
    using KxsimWindowTest::WriteSettings;

    void SetUp() override {
        ManagePageTest::SetUp();
        auto owned = std::make_unique<RealQuestionPrompts>();
        prompts = owned.get();
        previous = SetPagePrompts(std::move(owned));
        SetPagePause([](std::chrono::milliseconds) {});
    }
    void TearDown() override {
        ManagePageTest::TearDown();
        SetPagePrompts(std::move(previous));
        SetPagePause(nullptr);
    }

    // A simulator process of its own (the previous one gone), holding deviceFolder.
    void Simulator(std::vector<std::string> args = {}) {
        simulator.reset();
        std::error_code ec;
        fs::remove(socket, ec);
        ASSERT_NO_FATAL_FAILURE(StartSimulator(std::move(args)));
    }
    void CloseFrame() {
        ASSERT_TRUE(DestroyAndWait(frame));
        frame = nullptr;
        page = nullptr;
    }
    // A main window whose connect has ended, its firmware check and ECU data backup
    // included.
    void StartConnected() {
        updateChecked = false;
        ASSERT_NO_FATAL_FAILURE(Start());
        frame->Bind(EVT_MAIN_BEGIN_BUSY, [this](wxCommandEvent& e) {
            backupChecks += e.GetString().utf8_string() == ecubackup::text::kChecking;
            e.Skip();
        });
        ASSERT_TRUE(WaitForBackupEnd(frame));
    }
    // The device ready again, as the firmware check says it: the backup checks once more.
    void BackupAgain() {
        const int before = backupChecks;
        PostUiEvent(frame, EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
        ASSERT_TRUE(PumpUntil([&] { return backupChecks > before; }));
        ASSERT_TRUE(WaitForBackupEnd(frame));
    }
    // The ECU data backup the PC holds: each file's bytes by name.
    std::map<std::string, std::string> PcBackup() const {
        std::map<std::string, std::string> out;
        const fs::path folder = fs::path(kxm::StorageFolderPath()) / "backup";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            out[e.path().filename().string()] = TempDir::read(e.path());
        return out;
    }
    std::string Device(const std::string& path) const {
        return fs::exists(deviceFolder / path) ? TempDir::read(deviceFolder / path) : "(none)";
    }
    void Drop(const std::vector<std::string>& paths) {
        auto* target = dynamic_cast<wxFileDropTarget*>(List()->GetDropTarget());
        ASSERT_TRUE(target);
        wxArrayString dropped;
        for (const auto& p : paths)
            dropped.Add(wxString::FromUTF8(p));
        target->OnDropFiles(0, 0, dropped);
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !page->IsListingRunning(); }));
    }
    void ListKey(wxListCtrl* list, int key) {
        wxListEvent event(wxEVT_LIST_KEY_DOWN, list->GetId());
        event.SetEventObject(list);
        event.m_code = key;
        list->GetEventHandler()->ProcessEvent(event);
    }
    // Checks for firmware as the page does after a connect; waits for its end and the
    // backup the check hands on to.
    void CheckFirmware() {
        auto* updates = dynamic_cast<KXMPanel_Updates*>(frame->GetPages()[1]);
        ASSERT_TRUE(updates);
        if (!checksWatched) {
            checksWatched = true;
            updates->Bind(EVT_UPDATES_CHECK_FINISHED, [this](wxCommandEvent& e) {
                ++checksFinished;
                e.Skip();
            });
        }
        const int before = checksFinished;
        PostUiEvent(updates, EVT_UPDATES_CHECK_FIRMWARE, wxEmptyString, -1);
        ASSERT_TRUE(PumpUntil(
            [&] { return checksFinished > before && !updates->IsCheckRunning() && !frame->IsBusy(); }, 30s));
        ASSERT_TRUE(WaitForBackupEnd(frame));
    }

    RealQuestionPrompts* prompts = nullptr;
    std::unique_ptr<KXMPagePrompts> previous;
    // The answers of the boxes that come before the one tried, each round.
    std::vector<int> answeredFirst;
    fs::path pc = temp.path() / "pc";
    int startupChecks = 0;
    int backupChecks = 0;
    bool checksWatched = false;
    int checksFinished = 0;
};

// The newer firmware the channel offers a device that runs v1.2.0.0.
const char* const kOldFirmware = "firmware=v1.2.0.0";

// Questions a connect asks by itself: the first on the window's connect, the next when
// the check or the backup runs again.
void AskAtBackup(QuestionBoxes& t, bool first) {
    if (first) {
        ASSERT_NO_FATAL_FAILURE(t.StartConnected());
    } else {
        ASSERT_NO_FATAL_FAILURE(t.BackupAgain());
    }
}
void AskAtFirmwareCheck(QuestionBoxes& t, bool first) {
    if (first) {
        ASSERT_NO_FATAL_FAILURE(t.StartConnected());
    } else {
        ASSERT_NO_FATAL_FAILURE(t.CheckFirmware());
    }
}
void FirmwareUnchanged(QuestionBoxes& t) {
    EXPECT_EQ(t.frame->GetConnection()->firmwareVersion().text, "v1.2.0.0");
    EXPECT_FALSE(t.frame->GetConnection()->updateInProgress());
}

// A newer program on the channel, and what a declined update leaves: nothing
// downloaded.
void OfferNewerProgram(QuestionBoxes& t) {
    sim::servers::UpdateTreeLayout layout = ProgramChannel::DeviceLayout();
    layout.programVersion = "4.0.2";
    t.channel = std::make_unique<ProgramChannel>(layout);
}
void StartAndWaitForTheClose(QuestionBoxes& t) {
    (new KXMFrame)->Show();
    ASSERT_TRUE(t.PumpUntil([] { return wxTopLevelWindows.empty(); }, 20s));
    EXPECT_EQ(t.SeenDialogs().back().title, "Kestrix Manager Close Warning");
}
void NewerProgramNotDownloaded(QuestionBoxes& t) {
    EXPECT_EQ(t.channel->server->getCount("Update/KestrixManager/4.0.2/KXManagerSetup.exe"), 0);
    EXPECT_FALSE(fs::exists(fs::path(kxm::StorageFolderPath()) / "KXMUpdates" / "4.0.2"));
}

// The save's folder, where the device's file cannot be placed nor put back.
fs::path KeptAsideFolder(QuestionBoxes& t) { return t.temp.path() / "kept"; }

const QuestionCase kCases[] = {
    {"DeleteDeviceFile", "Confirm File Delete",
     [](QuestionBoxes& t) {
         fs::create_directories(t.deviceFolder / "datalog");
         std::ofstream(t.deviceFolder / "datalog" / "d1.log") << "log";
         t.Simulator();
         t.WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         }
         t.Select({"d1.log"});
         t.PressKeyInList(WXK_DELETE);
         ASSERT_TRUE(t.PumpUntil([&] { return !t.page->IsDeleteRunning() && !t.frame->IsBusy(); }));
     },
     [](QuestionBoxes& t) {
         EXPECT_EQ(t.Device("datalog/d1.log"), "log");
         EXPECT_EQ(t.page->DeviceListFillCount(), 1);
     }},
    {"DeleteMap", "Confirm Map Delete",
     [](QuestionBoxes& t) {
         t.temp.write("KXMaps/Eco.ptm", "the user's map");
         t.Simulator();
         t.WriteSettings("[Manage]\nMapsLocation=" + (t.temp.path() / "KXMaps").string() + "\n");
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
             t.page->OnPageCommand();  // shows the maps
         }
         KXMMapListCtrl* maps = t.page->GetMapList();
         ASSERT_TRUE(t.PumpUntil([&] { return !t.page->IsMapReloadRunning() && maps->GetItemCount() == 1; }));
         maps->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
         t.ListKey(maps, WXK_DELETE);
         ASSERT_TRUE(t.PumpUntil([&] { return !t.page->IsMapReloadRunning() && !t.frame->IsBusy(); }));
     },
     [](QuestionBoxes& t) { EXPECT_EQ(TempDir::read(t.temp.path() / "KXMaps" / "Eco.ptm"), "the user's map"); }},
    // Asked by the save's worker, on the GUI thread.
    {"ReplaceOnSave", "Confirm File Replace",
     [](QuestionBoxes& t) {
         fs::create_directories(t.deviceFolder / "datalog");
         std::ofstream(t.deviceFolder / "datalog" / "a.log") << "the device's log";
         t.temp.write("chosen/a.log", "the user's own edits");
         t.prompts->folder = (t.temp.path() / "chosen").string();
         t.Simulator();
         t.WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         }
         t.Select({"a.log"});
         t.Shortcut(ID_MANAGE_SAVE);
         ASSERT_TRUE(t.PumpUntil([&] { return !t.page->IsCopyToPcRunning() && !t.frame->IsBusy(); }, 20s));
     },
     [](QuestionBoxes& t) {
         EXPECT_EQ(TempDir::read(t.temp.path() / "chosen" / "a.log"), "the user's own edits");
         EXPECT_EQ(fs::file_size(t.temp.path() / "chosen" / "a.log"), 20u);
     }},
    {"ConfirmCopyToDevice", "Confirm File Copy",
     [](QuestionBoxes& t) {
         t.temp.write("pc/Stage1.ptm", SmallMap("ABC"));
         t.Simulator();
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         }
         ASSERT_NO_FATAL_FAILURE(t.Drop({(t.pc / "Stage1.ptm").string()}));
     },
     [](QuestionBoxes& t) { EXPECT_EQ(t.Device("maps/Stage1.ptm"), "(none)"); }},
    // Yes, No and Cancel: Cancel, nothing at all.
    {"ReplaceOnDevice", "Confirm File Replace",
     [](QuestionBoxes& t) {
         fs::create_directories(t.deviceFolder / "maps");
         std::ofstream(t.deviceFolder / "maps" / "a.ptm") << "the device's own";
         t.temp.write("pc/a.ptm", SmallMap("ABC"));
         t.temp.write("pc/c.ptm", SmallMap("ABC"));
         t.Simulator();
         t.WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         }
         ASSERT_NO_FATAL_FAILURE(t.Drop({(t.pc / "a.ptm").string(), (t.pc / "c.ptm").string()}));
     },
     [](QuestionBoxes& t) {
         EXPECT_EQ(t.Device("maps/a.ptm"), "the device's own");
         EXPECT_EQ(t.Device("maps/c.ptm"), "(none)");
     }},
    {"StartupScreen", "Confirm startup screen",
     [](QuestionBoxes& t) {
         if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))  // the window adds it as it starts
             wxImage::AddHandler(new wxPNGHandler);
         wxImage image(320, 240);
         image.SetRGB(wxRect(0, 0, 320, 240), 255, 0, 0);
         fs::create_directories(t.pc);
         ASSERT_TRUE(image.SaveFile(wxString::FromUTF8((t.pc / "car.png").string()), wxBITMAP_TYPE_PNG));
         t.Simulator({"--set", "features=0x480"});
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         }
         ASSERT_NO_FATAL_FAILURE(t.Drop({(t.pc / "car.png").string()}));
     },
     [](QuestionBoxes& t) { EXPECT_EQ(t.Device("images/startup_screen.fb"), "(none)"); }},
    // The device's backup differs from the PC's, taken from another vehicle before.
    {"ReplaceEcuBackup", "ECU Data Backup",
     [](QuestionBoxes& t) {
         t.Simulator();
         ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         ASSERT_EQ(t.PcBackup().size(), 2u);
         ASSERT_NO_FATAL_FAILURE(t.CloseFrame());
         t.Simulator({"--set", "ecu-backup=second vehicle"});
     },
     AskAtBackup,
     [](QuestionBoxes& t) {
         const auto stock = sim::EcuBackupBytes("stock");
         const std::map<std::string, std::string> first{
             {sim::kEcuBackupExposedName, std::string(stock.begin(), stock.end())},
             {std::string(sim::kEcuBackupExposedName) + "_sum", sim::EcuBackupChecksumText(stock)}};
         const auto now = t.PcBackup();
         EXPECT_TRUE(now == first) << now.size() << " file(s), the first vehicle's backup replaced";
     }},
    // The device lost its backup: the PC's is offered back.
    {"RestoreEcuBackup", "ECU Data Backup",
     [](QuestionBoxes& t) {
         t.Simulator();
         ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         ASSERT_NO_FATAL_FAILURE(t.CloseFrame());
         t.Simulator({"--set", "ecu-backup=none"});
     },
     AskAtBackup,
     [](QuestionBoxes& t) {
         EXPECT_EQ(t.Device(sim::kEcuBackupStorePath), "(none)");
         EXPECT_EQ(t.Device(sim::kEcuBackupChecksumPath), "(none)");
     }},
    // The device's own question, from its task while the backup's worker waits; the
    // backup then says it took none.
    {"DeviceReplacesItsExposedCopy", "ECU Data",
     [](QuestionBoxes& t) {
         fs::create_directories(t.deviceFolder / "dump");
         std::ofstream(t.deviceFolder / "dump" / sim::kEcuBackupExposedName) << "an earlier exposed copy";
         // The device asks its own question only about a copy this computer could not keep.
         t.Simulator({"--refuse", std::string("dump/") + sim::kEcuBackupExposedName});
     },
     [](QuestionBoxes& t, bool first) {
         t.AnswerModal(wxID_OK);
         AskAtBackup(t, first);
     },
     [](QuestionBoxes& t) {
         EXPECT_EQ(t.Device(std::string("dump/") + sim::kEcuBackupExposedName), "an earlier exposed copy");
         EXPECT_TRUE(t.PcBackup().empty());
         EXPECT_EQ(t.SeenDialogs().back().message.utf8_string(), ecubackup::text::kNotTaken);
     }},
    {"AlternateUpdateLocation", "Kestrix Manager",
     [](QuestionBoxes& t) {
         t.WriteSettings("[Updates]\nUseAlternateUpdateURL=1\nAlternateUpdateURL=ftp://x/\n");
     },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.Start(false));
             return;
         }
         t.updateChecked = false;
         SendUiEvent(t.frame, EVT_MAIN_STARTUP_CHECKS, wxEmptyString, -1);
         ASSERT_TRUE(t.PumpUntil([&] { return t.updateChecked && !t.frame->IsBusy(); }));
     },
     [](QuestionBoxes& t) {
         EXPECT_TRUE(ReadConfigBool("/Updates/UseAlternateUpdateURL", false));
         EXPECT_EQ(ReadConfigString("/Updates/AlternateUpdateURL", ""), "ftp://x/");
     }},
    // A newer program: declined, the program says it must close, and closes.
    {"ProgramUpdate", "Kestrix Manager Update", OfferNewerProgram,
     [](QuestionBoxes& t, bool) {
         t.AnswerModal(wxID_OK);  // "Kestrix Manager Close Warning"
         ASSERT_NO_FATAL_FAILURE(StartAndWaitForTheClose(t));
     },
     NewerProgramNotDownloaded},
    // The notice that the program closes, after the update was declined: it closes all
    // the same, with nothing downloaded.
    {"ProgramCloseWarning", "Kestrix Manager Close Warning",
     [](QuestionBoxes& t) {
         OfferNewerProgram(t);
         t.answeredFirst = {wxID_CANCEL};  // the update's offer, declined
     },
     [](QuestionBoxes& t, bool) { ASSERT_NO_FATAL_FAILURE(StartAndWaitForTheClose(t)); }, NewerProgramNotDownloaded},
    // The notice that the accepted update could not be downloaded (the server always
    // sends the installer changed), so no installer runs: the window stays and the
    // connect the check held back goes ahead, as after OK. The window closed before the
    // next round asked the device to leave, and a window connects a device that comes
    // back within its first seconds only on Connect: the next round starts with the
    // device on the bus, as a user who reopens the program later finds it.
    {"ProgramUpdateNotDownloaded", "Kestrix Manager Update",
     [](QuestionBoxes& t) {
         OfferNewerProgram(t);
         sim::servers::PathFaults changed;
         changed.corruptFirstGets = 100;
         t.channel->server->setFaults("Update/KestrixManager/4.0.2/KXManagerSetup.exe", changed);
         t.Simulator();
         t.answeredFirst = {wxID_YES};  // the update's offer, taken
     },
     [](QuestionBoxes& t, bool first) {
         if (!first) {
             ASSERT_NO_FATAL_FAILURE(t.CloseFrame());
             ASSERT_NO_FATAL_FAILURE(t.Simulator());
         }
         t.frame = new KXMFrame;
         t.frame->Show();
         ASSERT_TRUE(t.PumpUntil(
             [&] {
                 return t.frame->GetConnection()->isConnected() && !t.frame->IsBusy() && !t.frame->IsConnectRunning();
             },
             40s));
         EXPECT_NE(t.SeenDialogs().back().message.Find("could not be downloaded"), wxNOT_FOUND);
     },
     [](QuestionBoxes& t) {
         ASSERT_TRUE(wxTopLevelWindows.Find(t.frame) && t.frame->IsShown()) << "the window closed as for an installer";
         EXPECT_TRUE(t.frame->GetConnection()->isConnected());
         EXPECT_FALSE(t.frame->IsBusy());
     }},
    // The notice that the device has left updater mode: the flow has ended, the window
    // is free, and the device, connected again, can be asked again.
    {"ExitUpdaterModeNotice", "Notice",
     [](QuestionBoxes& t) {
         t.Simulator();
         ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         t.Shortcut(7000);  // the Updates page
         t.AnswerModal(wxID_OK);  // the support options' warning
         t.Shortcut(KXMPanel_Updates::ID_SUPPORT_OPTIONS);
     },
     [](QuestionBoxes& t, bool first) {
         auto* updates = dynamic_cast<KXMPanel_Updates*>(t.frame->GetPages()[1]);
         ASSERT_TRUE(updates && updates->IsSupportOptionsShown());
         if (!first) {  // the device left updater mode by leaving: the user connects it again
             PostUiEvent(t.frame, EVT_MAIN_CONNECT_REQUEST, wxEmptyString, 20000);
             ASSERT_TRUE(t.PumpUntil(
                 [&] {
                     return t.frame->GetConnection()->isConnected() && !t.frame->IsBusy() &&
                            !t.frame->IsConnectRunning() && updates->GetExitUpdaterButton()->IsEnabled();
                 },
                 40s));
         }
         ASSERT_TRUE(updates->GetExitUpdaterButton()->IsEnabled());
         const std::size_t seen = t.SeenDialogs().size();
         wxCommandEvent click(wxEVT_BUTTON, KXMPanel_Updates::ID_EXIT_UPDATER);
         click.SetEventObject(updates->GetExitUpdaterButton());
         updates->GetEventHandler()->ProcessEvent(click);
         ASSERT_TRUE(t.PumpUntil([&] { return t.SeenDialogs().size() > seen && !t.frame->IsBusy(); }, 30s));
         EXPECT_EQ(t.SeenDialogs().back().message.utf8_string(), "Kestrix has exited updater mode.");
     },
     [](QuestionBoxes& t) {
         EXPECT_FALSE(t.frame->IsBusy());
         EXPECT_TRUE(t.WaitForQuietLoop());
     }},
    // A save whose file left its place and could neither be placed nor put back (both
    // renames refused, injected): the box says where the file is kept, and it stays there.
    {"SaveKeptAside", "File Transfer Error",
     [](QuestionBoxes& t) {
         fs::create_directories(t.deviceFolder / "datalog");
         std::ofstream(t.deviceFolder / "datalog" / "a.log") << "the device's log";
         fs::create_directories(KeptAsideFolder(t));
         t.prompts->folder = KeptAsideFolder(t).string();
         t.Simulator();
         t.WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
     },
     [](QuestionBoxes& t, bool first) {
         ASSERT_TRUE(HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
         }
         t.Select({"a.log"});
         // The save's worker is started by the GUI thread: held too. The renames into the
         // chosen folder and back fail; the third, aside, goes.
         SyscallTracer refused(SyscallTracer::ThisThread(),
                               {"renameat2", "error=EPERM", 1, {KeptAsideFolder(t).string()}, true, 2});
         ASSERT_TRUE(refused.attached());
         const std::size_t seen = t.SeenDialogs().size();
         t.Shortcut(ID_MANAGE_SAVE);
         ASSERT_TRUE(t.PumpUntil([&] { return !t.page->IsCopyToPcRunning() && !t.frame->IsBusy(); }, 60s));
         ASSERT_GT(t.SeenDialogs().size(), seen);
         const std::string told = t.SeenDialogs()[seen].message.utf8_string();
         EXPECT_NE(told.find(" could not be put back where it was; it is kept as " + KeptAsideFolder(t).string() +
                             "/a.log.not-moved-back"),
                   std::string::npos)
             << told;
     },
     [](QuestionBoxes& t) {
         EXPECT_EQ(t.Device("datalog/a.log"), "the device's log");
         EXPECT_FALSE(fs::exists(KeptAsideFolder(t) / "a.log"));
         std::size_t kept = 0;
         for (const auto& e : fs::directory_iterator(KeptAsideFolder(t))) {
             EXPECT_EQ(e.path().filename().string().rfind("a.log.not-moved-back", 0), 0u) << e.path();
             EXPECT_EQ(TempDir::read(e.path()), "the device's log") << e.path();
             ++kept;
         }
         EXPECT_GE(kept, 1u);
         EXPECT_FALSE(t.frame->IsBusy());
     }},
    // Newer firmware on the channel: the offer, then (asked to prompt) the question.
    {"FirmwareOffer", "Kestrix Pending Operations",
     [](QuestionBoxes& t) {
         t.Simulator({"--set", kOldFirmware});
         t.WriteSettings("[Updates]\nWhenNewFirmwareIsAvailable=prompt\n");
     },
     AskAtFirmwareCheck, FirmwareUnchanged},
    {"FirmwareUpdate", "Kestrix Firmware Update",
     [](QuestionBoxes& t) {
         t.prompts->scriptedOffer = true;
         t.Simulator({"--set", kOldFirmware});
         t.WriteSettings("[Updates]\nWhenNewFirmwareIsAvailable=prompt\n");
     },
     AskAtFirmwareCheck, FirmwareUnchanged},
    // Firmware held back until the program is updated: the offer to update the program.
    {"ProgramUpdateBeforeFirmware", "Notice",
     [](QuestionBoxes& t) { t.Simulator(); },
     [](QuestionBoxes& t, bool first) {
         if (first) {
             ASSERT_NO_FATAL_FAILURE(t.StartConnected());
             t.frame->Bind(EVT_MAIN_STARTUP_CHECKS, [&t](wxCommandEvent& e) {
                 ++t.startupChecks;
                 e.Skip();
             });
             WriteConfigBool("/Globals/KXMUpdatePending", true);
             t.Shortcut(7000);
         }
         t.Shortcut(KXMPanel_Updates::ID_ACTION);
         ASSERT_TRUE(t.WaitForQuietLoop());
     },
     [](QuestionBoxes& t) { EXPECT_EQ(t.startupChecks, 0); }},
};

TEST_P(QuestionBoxes, EscapeAndTheCloseButtonDoNothing) {
    ASSERT_TRUE(StartWindowManager());
    const QuestionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.prepare(*this));
    const std::pair<const char*, std::function<void(wxDialog*)>> users[] = {
        {"Escape", [](wxDialog*) { PressKey(WXK_ESCAPE, wxMOD_NONE); }},
        {"close button", [](wxDialog* box) { EXPECT_TRUE(CloseWindowTitled(box->GetTitle())); }},
    };
    bool first = true;
    for (const auto& [how, user] : users) {
        SCOPED_TRACE(how);
        bool asked = false;
        for (int id : answeredFirst)
            AnswerModal(id);
        AnswerModalByUser([&, user = user](wxDialog* box) {
            asked = true;
            EXPECT_EQ(box->GetTitle(), c.title);
            user(box);
        });
        ASSERT_NO_FATAL_FAILURE(c.ask(*this, first));
        first = false;
        EXPECT_TRUE(asked) << "no question";
        EXPECT_EQ(DropModalAnswers(), 0u);
        c.unchanged(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryQuestion, QuestionBoxes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

}  // namespace QuestionBoxes_guitest
} // namespace kxtest
