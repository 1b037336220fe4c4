// The Manage page's "Kestrix Files" commands in the main window against the simulator
// process: saving device files into a chosen folder (compressed logs unpacked, a corrupt
// one reported and kept, and reported alike when dragged out, one that expands past its
// bound stopped and reported, a copy that fails part way saving nothing, Cancel and a
// close of the progress window ending a long copy, a failed "replace" keeping the user's
// file and naming it), a 1 GiB file and 100,000 small files saved on a worker while a
// ping of the main loop is always answered (the files' paths made on the workers, not
// on the GUI thread), a size other than the listed one told,
// nothing left in the temporary folder; deleting (stopping at the first refusal, then
// listing again), the import and startup-screen dialogs, and the commands' silent
// preconditions.
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/kestrix_manager/ShownMessageBox.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMFileDrag.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/manage/CopyToPC.h"
#include "kestrix_manager/manage/DeviceCommands.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/PagePause.h"
#include "kestrix_manager/manage/TransformationReport.h"
#include "tests/support/MapPacks.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GzipBytes.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/SyscallTracer.h"
#include "tests/support/gui/HandlerCpuTime.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace KXMPanel_Manage_Commands_guitest {

using namespace kxtest;
namespace fs = std::filesystem;

// The script, and at chosen questions a step of the test's own or the real dialog
// (shown for a moment, with a screenshot of it).
class CommandPrompts : public ScriptedPagePrompts {
public:
    std::function<void(const PageQuestion&)> onAsk;
    std::string realCaption;     // a message box of this caption shows for a screenshot
    std::string realShot = "manage_save_report";  // named so
    std::string realFolderShot;  // when set, the folder chooser shows for real, then is cancelled
    std::vector<std::string> screenshots;

    int Message(wxWindow* parent, const wxString& message, const wxString& caption, long style) override {
        if (onAsk)
            onAsk({"message", message.utf8_string(), caption.utf8_string(), style});
        if (caption.utf8_string() == realCaption) {
            asked.push_back({"message", message.utf8_string(), caption.utf8_string(), style});
            // The toolkit's own box of GTK runs a loop of its own that a test cannot end:
            // the generic box shows the same text, for the time of a screenshot.
            ShownBox box(parent, message, caption, style);
            box.Show();
            GuiTest::PumpUntil([&] { return box.IsShownOnScreen(); });
            GuiTest::WaitForQuietLoop();
            screenshots.push_back(GuiTest::SaveScreenshot(realShot));
            return wxID_OK;
        }
        return ScriptedPagePrompts::Message(parent, message, caption, style);
    }
    bool ChooseFolder(wxWindow* parent, const wxString& message, const wxString& folder, wxString& chosen) override {
        if (onAsk)
            onAsk({"folder", message.utf8_string(), {}, 0});
        if (!realFolderShot.empty()) {
            asked.push_back({"folder", message.utf8_string(), {}, 0});
            ShowForReal(realFolderShot, wxID_CANCEL);
            realFolderShot.clear();
            return KXMPagePrompts::ChooseFolder(parent, message, folder, chosen);
        }
        return ScriptedPagePrompts::ChooseFolder(parent, message, folder, chosen);
    }

private:
    // The next dialog shows for real; a screenshot is taken while it is up.
    void ShowForReal(const std::string& shot, int answer) {
        GuiTest::AnswerModalLater(answer, std::chrono::milliseconds(650));
        auto timer = std::make_shared<wxTimer>();
        timer->Bind(wxEVT_TIMER, [this, shot, timer](wxTimerEvent&) {
            screenshots.push_back(GuiTest::SaveScreenshot(shot));
        });
        timer->StartOnce(500);
        keep_.push_back(timer);
    }
    std::vector<std::shared_ptr<wxTimer>> keep_;
};

class DeviceCommandsTest : public ManagePageTest {
protected:
    void SetUp() override {
        ManagePageTest::SetUp();
        previousPause = SetPagePause([this](std::chrono::milliseconds d) {
            std::lock_guard<std::mutex> lock(pauseMutex);
            pauses.push_back(static_cast<int>(d.count()));
        });
        auto owned = std::make_unique<CommandPrompts>();
        prompts = owned.get();
        script = std::make_unique<PagePromptScript>(std::move(owned));
        chosen = temp.path() / "chosen";
        fs::create_directories(chosen);
    }
    void TearDown() override {
        ManagePageTest::TearDown();
        script.reset();
        SetPagePause(previousPause);
        SetFileDrag(nullptr);
    }

    // A file the device holds from the start.
    void Seed(const std::string& devicePath, const std::string& bytes) {
        fs::create_directories((deviceFolder / devicePath).parent_path());
        std::ofstream(deviceFolder / devicePath, std::ios::binary) << bytes;
    }

    // Waits for the copy worker and whatever its end started on the GUI thread.
    void WaitForCopy() {
        ASSERT_TRUE(PumpUntil([&] { return !page->IsCopyToPcRunning(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(WaitForQuietLoop());
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }));
    }

    std::vector<std::string> Chosen() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(chosen))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<int> Pauses() {
        std::lock_guard<std::mutex> lock(pauseMutex);
        return pauses;
    }

    // What the program's temporary folder holds, at any depth.
    static std::vector<std::string> TempEntries() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(TempFolder(), ec); !ec && it != fs::end(it); it.increment(ec))
            out.push_back(it->path().string());
        return out;
    }

    // The program's temporary folder: where a copy's files lie before they are saved.
    static fs::path TempFolder() { return fs::path(kxm::StorageFolderPath()) / "temp"; }
    // The size of the file of that name somewhere in it; -1 when there is none.
    static long long TempFileSize(const std::string& name) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(TempFolder(), ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->path().filename() == name) {
                const auto size = fs::file_size(it->path(), ec);
                return ec ? -1 : static_cast<long long>(size);
            }
        return -1;
    }

    PagePauseFunction previousPause;
    std::mutex pauseMutex;
    std::vector<int> pauses;
    std::unique_ptr<PagePromptScript> script;
    CommandPrompts* prompts = nullptr;
    fs::path chosen;
};

TEST_F(DeviceCommandsTest, ACompressedLogIsSavedUnpackedAndAFailedReplaceKeepsTheUsersFile) {
    const std::string log = LogText(30000, 3);  // about 600 KB unpacked
    Seed("datalog/a.csv.gz", GzipMember(log));
    Seed("datalog/b.csv.gz", "this is no gzip data");
    StartSimulator({});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it

    // The folder dialog shows for real and is cancelled: nothing is saved.
    Select({"a.csv.gz", "b.csv.gz"});
    prompts->realFolderShot = "manage_save_folder_dialog";
    Shortcut(ID_MANAGE_SAVE);
    WaitForCopy();
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].message, "Please choose the location to save these files to:");
    EXPECT_TRUE(Chosen().empty());
    // The copies went with the cancelled choice.
    ASSERT_TRUE(PumpUntil([&] { return !page->IsCopyToPcRunning(); }));
    EXPECT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));  // removed off the busy state

    // Saved into the chosen folder: the log unpacked, the corrupt one as it came, reported
    // once in the box that shows for real.
    prompts->asked.clear();
    prompts->folders.push_back(chosen.string());
    prompts->realCaption = "File Transformation Problem";
    Shortcut(ID_MANAGE_SAVE);
    WaitForCopy();
    EXPECT_EQ(Chosen(), (std::vector<std::string>{"a.csv", "b.csv.gz"}));
    // The status bar tells the save, not what came before it.
    EXPECT_TRUE(PumpUntil([&] {
        return frame->GetStatusBar()->GetStatusText(0) == "Saved 2 files to " + chosen.string() + ".";
    })) << frame->GetStatusBar()->GetStatusText(0);
    EXPECT_EQ(TempDir::read(chosen / "a.csv"), log);
    EXPECT_EQ(TempDir::read(chosen / "b.csv.gz"), "this is no gzip data");
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "File Transformation Problem");
    EXPECT_EQ(prompts->asked[1].style, wxICON_WARNING | wxOK);
    EXPECT_EQ(prompts->asked[1].message.rfind("Unable to decompress file: 'b.csv.gz'\nAn error was encountered", 0), 0u)
        << prompts->asked[1].message;
    EXPECT_NE(prompts->asked[1].message.find("7-Zip"), std::string::npos);
    EXPECT_EQ(Pauses(), std::vector<int>{500});
    ASSERT_EQ(prompts->screenshots.size(), 2u);
    for (const auto& shot : prompts->screenshots)
        EXPECT_FALSE(shot.empty());
    // A save whose folder choice is cancelled saves nothing: the status bar no longer
    // tells the earlier save as the last outcome.
    const PageQuestion saveReport = prompts->asked[1];
    prompts->folders.push_back("");
    Select({"a.csv.gz"});
    Shortcut(ID_MANAGE_SAVE);
    WaitForCopy();
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "");

    // Dragged out instead of saved, the same files are reported the same way.
    prompts->asked.clear();
    prompts->realCaption.clear();
    prompts->answers.push_back(wxID_OK);
    std::vector<std::vector<std::string>> dragged;
    SetFileDrag([&](wxWindow*, const std::vector<std::string>& paths) { dragged.push_back(paths); });
    Select({"a.csv.gz", "b.csv.gz"});
    wxListEvent drag(wxEVT_LIST_BEGIN_DRAG, ID_MANAGE_DEVICE_LIST);
    drag.SetEventObject(List());
    List()->GetEventHandler()->ProcessEvent(drag);
    ASSERT_TRUE(PumpUntil([&] { return !prompts->asked.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(dragged.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, saveReport.caption);
    EXPECT_EQ(prompts->asked[0].message, saveReport.message);
    EXPECT_EQ(prompts->asked[0].style, saveReport.style);
    WaitForCopy();

    // The same log again over the saved one with "replace", while the disk takes no more
    // than 256 KiB a file: the user's file stays as it was and nothing is left beside it.
    // On the same file system the copy is moved into place and needs no room: saved
    // across file systems, it is copied.
    kxtest::OtherFileSystemDir other(temp.path());
    if (!other.path().empty())
        chosen = other.path();
    prompts->realCaption.clear();
    prompts->asked.clear();
    std::ofstream(chosen / "b.csv.gz") << "this is no gzip data";
    std::ofstream(chosen / "a.csv") << "the user's own edits";
    std::unique_ptr<FileSizeLimit> full;
    prompts->onAsk = [&](const PageQuestion& q) {
        if (q.caption == "Confirm File Replace")
            full = std::make_unique<FileSizeLimit>(256 << 10);
    };
    Select({"a.csv.gz"});
    prompts->folders.push_back(chosen.string());
    prompts->answers = {wxID_YES, wxID_OK};
    Shortcut(ID_MANAGE_SAVE);
    WaitForCopy();
    full.reset();
    ASSERT_EQ(prompts->asked.size(), 3u);
    EXPECT_EQ(prompts->asked[0].message, "Please choose the location to save this file to:");
    EXPECT_EQ(prompts->asked[1].message, (chosen / "a.csv").string() + " already exists, replace it?");
    EXPECT_EQ(prompts->asked[1].style, wxICON_QUESTION | wxYES | wxNO);
    EXPECT_EQ(prompts->asked[2].caption, "File Transfer Error");
    // The destination and the reason, not the program's temporary copy.
    EXPECT_EQ(prompts->asked[2].message.rfind("Could not save " + (chosen / "a.csv").string() + ": ", 0), 0u)
        << prompts->asked[2].message;
    EXPECT_EQ(TempDir::read(chosen / "a.csv"), "the user's own edits");
    EXPECT_EQ(Chosen(), (std::vector<std::string>{"a.csv", "b.csv.gz"}));
}

// A small log that expands without end, as far as any log goes: stopped at its bound,
// nothing of the output kept, the compressed file saved as it came and the user told why.
// The copy and the save after it offer Cancel; the report comes once it is gone.
TEST_F(DeviceCommandsTest, ALogExpandingPastItsBoundIsStoppedReportedAndLeavesNothing) {
    StartSimulator({"--seed", "gzip"});
    const std::string zeros = TempDir::read(deviceFolder / "datalog/zeros.log.gz");
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    // The firmware check of the connect shows its own progress and Cancel: over first.
    ASSERT_TRUE(WaitForConnectFlows(frame));
    std::vector<int> cancelRows;
    frame->Bind(EVT_MAIN_SHOW_CANCEL, [&](wxCommandEvent& e) {
        cancelRows.push_back(e.GetInt());
        e.Skip();
    });
    bool cancelAtTheReport = true;
    prompts->onAsk = [&](const PageQuestion& q) {
        if (q.caption == "File Transformation Problem")
            cancelAtTheReport = frame->GetProgressWindow()->IsCancelShown();
    };
    prompts->realCaption = "File Transformation Problem";
    prompts->realShot = "manage_save_bound_report";
    prompts->folders.push_back(chosen.string());

    Select({"zeros.log.gz"});
    Shortcut(ID_MANAGE_SAVE);
    WaitForCopy();

    // Cancel offered by the copy, then by the save, taken away before the report.
    EXPECT_EQ(cancelRows, (std::vector<int>{1, 1, 0}));
    EXPECT_FALSE(cancelAtTheReport);
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].message.rfind("Unable to decompress file: 'zeros.log.gz'\nIt expands to more than "
                                              "1000 times its own size, more than any log holds: it may be damaged or "
                                              "not a log. The compressed file has been left intact.\n\n",
                                              0),
              0u)
        << prompts->asked[1].message;
    EXPECT_EQ(Chosen(), std::vector<std::string>{"zeros.log.gz"});
    EXPECT_EQ(TempDir::read(chosen / "zeros.log.gz"), zeros);
    EXPECT_EQ(TempFileSize("zeros.log"), -1);
    ASSERT_EQ(prompts->screenshots.size(), 1u);
    EXPECT_FALSE(prompts->screenshots[0].empty());
}

// A log that takes long to unpack: Cancel, or a close of the progress window, ends the
// copy within two seconds, with nothing saved and nothing of it left in the program's
// temporary folder.
TEST_F(DeviceCommandsTest, CancelOrClosingTheProgressWindowEndsALongCopySoon) {
    StartSimulator({"--seed", "gzip"});  // long.log.gz: 8 GiB of a short line, inside the bound
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));  // its own busy state must not end the copy's
    KXMProgressWindow* window = frame->GetProgressWindow();

    const struct {
        const char* name;
        std::function<void()> stop;
    } ways[] = {
        {"Cancel",
         [&] {
             wxUIActionSimulator mouse;
             wxButton* button = window->CancelButton();
             // The pointer on the button first: the X server may lag behind a loaded test.
             ASSERT_TRUE(PumpUntil([&] {
                 mouse.MouseMove(button->GetScreenPosition() + button->GetSize() / 2);
                 return button->GetScreenRect().Contains(wxGetMouseState().GetPosition());
             }));
             mouse.MouseClick();
         }},
        {"close", [&] { window->Close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Select({"long.log.gz"});
        Shortcut(ID_MANAGE_SAVE);
        // Well into the decompression of the file, with Cancel on the screen.
        ASSERT_TRUE(PumpUntil([&] { return TempFileSize("long.log") > (32 << 20); }, std::chrono::seconds(60)));
        ASSERT_TRUE(PumpUntil([&] { return window->IsCancelShown() && window->CancelButton()->IsShownOnScreen(); }));
        if (std::string(way.name) == "Cancel") {
            EXPECT_FALSE(SaveScreenshot("manage_copy_cancel").empty());
        }
        way.stop();
        // From the moment the window has taken the request.
        ASSERT_TRUE(PumpUntil([&] { return !window->IsCancelShown() || !window->CancelButton()->IsEnabled(); }));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(PumpUntil([&] { return !page->IsCopyToPcRunning() && !frame->IsBusy(); }, std::chrono::seconds(60)));
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, kFaultHold) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_TRUE(prompts->asked.empty());  // no folder dialog: the copy was not finished
        EXPECT_TRUE(Chosen().empty());
        // Removed off the busy state.
        EXPECT_TRUE(PumpUntil([&] { return TempFileSize("long.log") == -1 && TempFileSize("long.log.gz") == -1; }));
        EXPECT_FALSE(window->IsBeingDeleted());
    }
}

// The saves at a user's scale run alone (a suite named "...AtScale"): they measure how
// long the window is held, which tests beside them would add to.
class DeviceCommandsAtScale : public DeviceCommandsTest {};

// Saving a 1 GiB file runs on a worker: a ping of the window's main loop every 100 ms is
// always answered (the 100 ms goal of a hold is the benches' to measure); the progress
// counts bytes; the temporary folder keeps nothing of the save, and Cancel while the file
// comes off the device ends it soon, with nothing saved.
TEST_F(DeviceCommandsAtScale, AGigabyteSaveNeverHoldsTheWindowAndCancelEndsIt) {
    fs::create_directories(deviceFolder / "datalog");
    {
        std::ofstream(deviceFolder / "datalog/big.bin");
        fs::resize_file(deviceFolder / "datalog/big.bin", uint64_t(1) << 30);  // sparse: cheap to make
    }
    StartSimulator({});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));
    RecordProgress();
    MainLoopProbe probe;
    KXMProgressWindow* window = frame->GetProgressWindow();

    // With a screenshot of its progress.
    Select({"big.bin"});
    prompts->folders.push_back(chosen.string());
    probe.Reset();
    Shortcut(ID_MANAGE_SAVE);
    ASSERT_TRUE(PumpUntil([&] { return !progress.empty() && progress.back().find("MB of 1.0 GB") != std::string::npos; },
                          std::chrono::seconds(60)));
    // The screenshot holds the GUI thread and the X server itself: outside the measure.
    const auto heldBeforeShot = probe.Longest();
    EXPECT_FALSE(SaveScreenshot("manage_save_progress").empty());
    probe.Reset();
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(chosen / "big.bin") && !page->IsCopyToPcRunning() && !frame->IsBusy(); },
                          std::chrono::seconds(240)));
    EXPECT_LT(std::max(heldBeforeShot, probe.Longest()), kFaultHold) << "the 1 GiB save held the window";
    EXPECT_EQ(fs::file_size(chosen / "big.bin"), uint64_t(1) << 30);
    EXPECT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));  // removed off the busy state
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& p) {
        return p.rfind("Copying file 1 of 1 from Kestrix: ", 0) == 0 && p.find(" of 1.0 GB") != std::string::npos;
    }));

    // Again, cancelled while it comes off the device: over long before the rest of the
    // gigabyte could have arrived.
    fs::remove(chosen / "big.bin");
    progress.clear();
    Select({"big.bin"});
    ASSERT_TRUE(WaitForQuietLoop());
    probe.Reset();  // the test's own removal of 1 GiB held the loop, not the program
    Shortcut(ID_MANAGE_SAVE);
    ASSERT_TRUE(PumpUntil([&] { return !progress.empty() && progress.back().find("MB of 1.0 GB") != std::string::npos; },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(PumpUntil([&] { return window->IsCancelShown(); }));
    window->Close();
    ASSERT_TRUE(PumpUntil([&] { return !window->IsCancelShown() || !window->CancelButton()->IsEnabled(); }));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !page->IsCopyToPcRunning() && !frame->IsBusy(); }, std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, kFaultHold) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Cancelling..."), progress.end());
    EXPECT_EQ(progress.back(), "The copy was cancelled.");
    EXPECT_FALSE(fs::exists(chosen / "big.bin"));
    EXPECT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));  // removed off the busy state
    EXPECT_LT(probe.Longest(), kFaultHold) << "the cancel held the window";
}

// Saving 20,000 small files runs on a worker (the window's main loop always answers),
// counts them in its progress and leaves nothing in the temporary folder. What is made of
// each file, its device file and its local path, is made on the workers: the GUI thread's
// own processor time in the Save key's handling and in the handling of the copy's end,
// through the folder dialog's answer to the save handed on, is that of walks over
// indices, a little above that of a save of one file. The window's own work for any save
// is left out: the busy state the key begins and the status text it clears, whose
// repaint of the disabled page is most of the key's time, and most of its noise on a busy
// machine. The names are long, so that one pass over the files' names or paths on the GUI
// thread shows far above that (the time the thread used, which a loaded machine stretches
// only a little; the copies run on their worker and are left out). The user's scale of
// 100,000 files is the save bench's: a fifth of it shows the same faults.
TEST_F(DeviceCommandsAtScale, ManySmallFilesSaveNeverHoldsTheWindowNorMakesItsPathsOnIt) {
    constexpr size_t kSmall = 20000;
    const auto name = [](size_t i) { return "log_" + std::string(200, 'x') + "_" + std::to_string(i) + ".log"; };
    fs::create_directories(deviceFolder / "datalog");
    for (size_t i = 1; i <= kSmall; ++i)
        std::ofstream(deviceFolder / "datalog" / name(i)) << i;
    ASSERT_TRUE(StartWindowManager());
    StartSimulator({});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));
    ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));
    HandlerCpuTime<wxCommandEvent> copied(page, EVT_MANAGE_ASK_SAVE_LOCATION);
    HandlerCpuTime<wxCommandEvent> busied(frame, EVT_MAIN_BEGIN_BUSY);
    HandlerCpuTime<wxCommandEvent> statused(frame, EVT_MAIN_STATUS_TEXT);
    const auto windowsOwn = [&] { return busied.Spent() + statused.Spent(); };
    // The GUI thread's own time in a save's key and in its copy's end, the save waited for.
    const auto save = [&](const std::function<bool()>& saved) {
        prompts->folders.push_back(chosen.string());
        EXPECT_TRUE(WaitForQuietLoop());
        const auto spentBefore = copied.Spent();
        const auto ownBefore = windowsOwn();
        const auto beforeKey = ThreadCpuTime();
        Shortcut(ID_MANAGE_SAVE);
        const auto onKey = ThreadCpuTime() - beforeKey - (windowsOwn() - ownBefore);
        EXPECT_TRUE(PumpUntil([&] { return saved() && !page->IsCopyToPcRunning() && !frame->IsBusy(); },
                              std::chrono::seconds(280)));
        return std::make_pair(onKey, copied.Spent() - spentBefore);
    };
    // One file, four times: the first pays for what any first save makes once; the least
    // of the others is the page's own work for a save, and their spread the noise allowed.
    std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> ones;
    for (int i = 0; i < 4; ++i) {
        Select({name(1)});
        ones.push_back(save([&] { return fs::exists(chosen / name(1)); }));
        fs::remove(chosen / name(1));
    }
    const auto total = [](const auto& figure) { return Milliseconds(figure.first + figure.second); };
    std::sort(ones.begin() + 1, ones.end(), [&](const auto& a, const auto& b) { return total(a) < total(b); });
    const auto [oneOnKey, oneCopied] = ones[1];
    const double noise = total(ones.back()) - total(ones[1]);

    RecordProgress();
    MainLoopProbe probe;
    // As the user selects them all: a click on a row, Home, Shift+End.
    ASSERT_NO_FATAL_FAILURE(SelectAllWithKeys());
    ASSERT_EQ(static_cast<size_t>(DeviceList()->SelectedCount()), kSmall);
    ASSERT_TRUE(WaitForQuietLoop());
    probe.Reset();
    const int handled = copied.Handled();
    const auto [onKey, onCopied] = save([&] { return fs::exists(chosen / name(kSmall)); });
    EXPECT_LT(probe.Longest(), kFaultHold) << "the save of 20,000 files held the window";
    ASSERT_EQ(copied.Handled(), handled + 1);
    // Below 1 ms above the save of one file on a busy machine; the files made of the
    // selection in the key's handling added 10 ms there, the local paths copied for the
    // save worker in the copy's end 7 ms on an idle one.
    const double above = Milliseconds(onKey + onCopied) - Milliseconds(oneOnKey + oneCopied);
    EXPECT_LT(above, 3.0 + noise) << "ms of the GUI thread's own time above a save of one file ("
                                  << Milliseconds(onKey) << " ms in the Save key's handling against "
                                  << Milliseconds(oneOnKey) << ", " << Milliseconds(onCopied)
                                  << " ms in the copy's end against " << Milliseconds(oneCopied)
                                  << ", the one-file saves spread " << noise << " ms): it made the files' paths";
    EXPECT_EQ(Chosen().size(), kSmall);
    EXPECT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));  // removed off the busy state
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& p) {
        return p.rfind("Copying file ", 0) == 0 && p.find(" of 20000 from Kestrix: ") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const std::string& p) {
        return p.rfind("Saving file ", 0) == 0 && p.find(" of 20000: ") != std::string::npos;
    }));
}

// A file whose listed size is not what arrives (the device's listing claims 2^63 bytes
// of a file of 20,000) is saved as it arrived, and the user told so, in a box that shows
// for real; a name with a control byte and a byte no UTF-8 has is saved as the list
// shows it.
TEST_F(DeviceCommandsTest, ASizeOtherThanTheListedOneIsToldAndOddNamesAreSavedAsShown) {
    Seed("datalog/short.log", std::string(20000, 's'));
    Seed(std::string("datalog/odd\x01") + "\xff.log", "odd");
    StartSimulator({"--list-size", "datalog/short.log=9223372036854775808"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));
    prompts->realCaption = "File Size Mismatch";
    prompts->realShot = "manage_save_size_mismatch";
    prompts->folders.push_back(chosen.string());
    Select({"short.log", "odd\\x01\\xFF.log"});
    Shortcut(ID_MANAGE_SAVE);
    ASSERT_TRUE(PumpUntil([&] { return prompts->asked.size() >= 2; }, std::chrono::seconds(20)));
    WaitForCopy();
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "File Size Mismatch");
    EXPECT_EQ(prompts->asked[1].message,
              "The Kestrix listed short.log as 9223372036854775807 bytes, but 20000 bytes arrived.\nThe file may have "
              "changed on the Kestrix or be incomplete; it has been transferred as it arrived.");
    EXPECT_EQ(TempDir::read(chosen / "short.log"), std::string(20000, 's'));
    EXPECT_EQ(TempDir::read(chosen / "odd\\x01\\xFF.log"), "odd");
    ASSERT_EQ(prompts->screenshots.size(), 1u);
    EXPECT_FALSE(prompts->screenshots[0].empty());
    EXPECT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));  // removed off the busy state
}

TEST_F(DeviceCommandsTest, TheThirdOfFiveFailingSavesNothing) {
    for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv", "e.csv"})
        Seed(std::string("datalog/") + name, std::string("log ") + name);
    StartSimulator({"--refuse", "datalog/c.csv"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it
    RecordProgress();
    Select({"a.csv", "b.csv", "c.csv", "d.csv", "e.csv"});
    Shortcut(ID_MANAGE_SAVE);
    WaitForCopy();
    EXPECT_TRUE(prompts->asked.empty());  // no folder dialog
    EXPECT_TRUE(Chosen().empty());
    // The running count of files and bytes, then the failure.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "Failed to copy from Kestrix!");
    for (size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_EQ(progress[i].rfind("Copying file ", 0), 0u) << progress[i];
    EXPECT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));  // removed off the busy state
    EXPECT_EQ(Pauses(), std::vector<int>{2000});
}

// Of 14 selected device files, one has a name that cannot name a file here once its
// control bytes are shown escaped: the other 13 are saved and the box, shown for real,
// names the one left on the device.
TEST_F(DeviceCommandsTest, FourteenFilesOneWithAnUnusableNameSaveTheOtherThirteenAndNameIt) {
    const std::string evil = "EVIL" + std::string(200, '\x01') + ".csv";
    const std::string evilToo = "EVIL_" + std::string(239, 'x') + "\x01\x02.csv";
    std::set<std::string> selected;
    for (int i = 1; i <= 13; ++i) {
        const std::string name = "log_" + std::to_string(i) + ".csv";
        Seed("datalog/" + name, "log " + std::to_string(i));
        selected.insert(name);
    }
    Seed("datalog/" + evil, "evil");
    Seed("datalog/" + evilToo, "evil too");
    const std::string shownEvil = ShownDeviceName(evil);
    selected.insert(shownEvil);
    StartSimulator({});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));
    prompts->realCaption = manage::kFileTransferErrorCaption;
    prompts->realShot = "manage_save_unusable_name";
    prompts->folders.push_back(chosen.string());
    Select(selected);
    Shortcut(ID_MANAGE_SAVE);
    ASSERT_TRUE(PumpUntil([&] { return prompts->asked.size() >= 2; }, std::chrono::seconds(20)));
    WaitForCopy();
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "File Transfer Error");
    EXPECT_EQ(prompts->asked[1].message, manage::RefusedNamesText({"datalog/" + shownEvil}));
    EXPECT_EQ(prompts->asked[1].message.rfind("1 file of the Kestrix was not copied: its name cannot be used as a "
                                              "file name on this computer.\n\ndatalog/EVIL\\x01",
                                              0),
              0u);
    std::vector<std::string> expected;
    for (int i = 1; i <= 13; ++i)
        expected.push_back("log_" + std::to_string(i) + ".csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Chosen(), expected);
    ASSERT_EQ(prompts->screenshots.size(), 1u);
    EXPECT_FALSE(prompts->screenshots[0].empty());
    ASSERT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));
}

// A copy from the device onto a full disk (the file cannot take its name in the
// temporary folder: ENOSPC, injected) ends as a failed copy does and then says in a box,
// shown for real, which side failed and why.
TEST_F(DeviceCommandsTest, ACopyOntoAFullDiskSaysWhichSideFailedAndWhy) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    Seed("datalog/full.log", "a log for a full disk");
    StartSimulator({});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));
    RecordProgress();
    prompts->realCaption = manage::kFileTransferErrorCaption;
    prompts->realShot = "manage_copy_full_disk";
    Select({"full.log"});
    {
        // The threads the GUI thread starts from now on (the copy worker) are held too;
        // only a rename to the file's name fails.
        kxtest::SyscallTracer full(kxtest::SyscallTracer::ThisThread(),
                                   {"rename,renameat,renameat2", "error=ENOSPC", 1, {"full.log"}, true});
        ASSERT_TRUE(full.attached());
        Shortcut(ID_MANAGE_SAVE);
        ASSERT_TRUE(PumpUntil([&] { return !prompts->asked.empty(); }, std::chrono::seconds(60)));
    }
    WaitForCopy();
    ASSERT_EQ(prompts->asked.size(), 1u);  // no folder dialog: nothing to save
    EXPECT_EQ(prompts->asked[0].caption, "File Transfer Error");
    EXPECT_EQ(prompts->asked[0].message, "The Kestrix sent datalog/full.log, but this computer could not store it in "
                                         "the folder " + TempFolder().string() + ": No space left on device.\n"
                                         "Nothing was saved. Make room on that disk and try again.");
    EXPECT_EQ(progress.back(), "Failed to copy from Kestrix!");
    EXPECT_TRUE(Chosen().empty());
    ASSERT_EQ(prompts->screenshots.size(), 1u);
    EXPECT_FALSE(prompts->screenshots[0].empty());
    ASSERT_TRUE(PumpUntil([&] { return TempEntries().empty(); }));
}

TEST_F(DeviceCommandsTest, DeleteAsksFirstStopsAtTheFirstRefusalAndListsAgain) {
    for (const char* name : {"d1.log", "d2.log", "d3.log", "d4.log"})
        Seed(std::string("datalog/") + name, "log");
    StartSimulator({"--refuse", "datalog/d2.log"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    RecordProgress();

    // Backspace on one row asks about "this file"; No deletes nothing.
    Select({"d1.log"});
    prompts->answers.push_back(wxID_NO);
    PressKeyInList(WXK_BACK);
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, "Confirm File Delete");
    EXPECT_EQ(prompts->asked[0].message, "Are you sure you want to remove this file from the Kestrix?");
    EXPECT_EQ(prompts->asked[0].style, wxYES_NO | wxICON_QUESTION);
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(page->IsDeleteRunning());
    EXPECT_EQ(page->DeviceListFillCount(), 1);

    // Delete on four rows: the first goes, the refused second ends the run, the list shows
    // what is left.
    Select({"d1.log", "d2.log", "d3.log", "d4.log"});
    prompts->answers.push_back(wxID_YES);
    PressKeyInList(WXK_DELETE);
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].message, "Are you sure you want to remove these 4 files from the Kestrix?");
    ASSERT_TRUE(WaitForFill(2));
    EXPECT_EQ(DeviceNames({"datalog"}), (std::multiset<std::string>{"d2.log", "d3.log", "d4.log"}));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"d2.log", "d3.log", "d4.log"}));
    EXPECT_EQ(progress, (std::vector<std::string>{"Deleting: d1.log", "Deleting: d2.log",
                                                  "Failed to delete from Kestrix!"}));
    EXPECT_EQ(Pauses(), std::vector<int>{2000});
}

TEST_F(DeviceCommandsTest, ImportAndStartupImageDialogsHandTheChosenFilesOn) {
    StartSimulator({});
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it
    std::vector<std::vector<std::string>> handed;
    // Taken here: the send request itself is another flow's.
    page->Bind(EVT_MANAGE_COPY_FILES_FROM_PC, [&](wxCommandEvent& e) {
        if (auto list = UiEventPathList(e))
            handed.push_back(*list);
    });
    const std::string pc = (temp.path() / "pc").string();

    // Cancelled: nothing handed on, the start folder kept.
    WriteConfigString("/Manage/LastImportFrom", "/earlier");
    prompts->files.push_back({});
    Shortcut(ID_MANAGE_IMPORT);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(ReadConfigString("/Manage/LastImportFrom", ""), "/earlier");

    // Chosen: the kinds the device takes, in order; the folder remembered.
    prompts->files.push_back({pc + "/Stage1.ptm", pc + "/notes.txt", pc + "/run.CSV"});
    Shortcut(ID_MANAGE_IMPORT);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (std::vector<std::string>{pc + "/Stage1.ptm", pc + "/run.CSV"}));
    EXPECT_EQ(ReadConfigString("/Manage/LastImportFrom", ""), pc);

    prompts->files.push_back({pc + "/img/logo.png"});
    Shortcut(ID_MANAGE_STARTUP_SCREEN);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1], std::vector<std::string>{pc + "/img/logo.png"});
    EXPECT_EQ(ReadConfigString("/Manage/LastImageFrom", ""), pc + "/img");

    ASSERT_EQ(prompts->asked.size(), 3u);
    EXPECT_EQ(prompts->asked[0].message, "Select file(s) to import to Kestrix:");
    EXPECT_EQ(prompts->asked[2].message, "Select image file to use for the Kestrix startup screen:");
}

TEST_F(DeviceCommandsTest, CommandsDoNothingWithoutADeviceOrASelection) {
    StartSimulator({"--seed", "maps:3"});
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it
    // Connected, nothing selected: save and delete ask nothing and start nothing.
    Select({});
    for (int id : {ID_MANAGE_SAVE, ID_MANAGE_DELETE_FILES})
        Shortcut(id);
    PressKeyInList(WXK_DELETE);
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(page->IsCopyToPcRunning());
    EXPECT_FALSE(page->IsDeleteRunning());

    // While the main window is busy its page is disabled: a row selected, still nothing.
    Select({"Customer_map_0001.ptm"});
    SendUiEvent(frame, EVT_MAIN_BEGIN_BUSY, "busy", 0);
    ASSERT_FALSE(page->IsEnabled());
    for (int id : {ID_MANAGE_SAVE, ID_MANAGE_DELETE_FILES, ID_MANAGE_IMPORT, ID_MANAGE_STARTUP_SCREEN})
        Shortcut(id);
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_FALSE(page->IsCopyToPcRunning());
    SendUiEvent(frame, EVT_MAIN_END_BUSY, wxEmptyString, -1);

    // The device gone: no command asks anything (the import and image dialogs included).
    // It leaves once what its connect started has ended: pulled out during the backup
    // on connect, it would rightly get the backup's failure box.
    ASSERT_TRUE(WaitForConnectFlows(frame));
    simulator->Stop();
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected(); }, std::chrono::seconds(10)));
    for (int id : {ID_MANAGE_SAVE, ID_MANAGE_DELETE_FILES, ID_MANAGE_IMPORT, ID_MANAGE_STARTUP_SCREEN})
        Shortcut(id);
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_TRUE(prompts->asked.empty());
    EXPECT_FALSE(page->IsCopyToPcRunning());
    EXPECT_FALSE(page->IsDeleteRunning());
}

// The page's flows side by side: a command is busy from the key that accepts it, so a
// second key pressed at once (real keys on a desktop) starts nothing and never waits; each
// flow holds the window busy on its own, so the end of one leaves the window busy while
// another runs; and Cancel stops the flow the window shows while the other runs to its end.
class ManageFlowsTest : public DeviceCommandsTest {
protected:
    // Device files of `bytes` each (sparse: cheap to make, whole when copied).
    void SeedLogs(const std::vector<std::string>& names, uint64_t bytes) {
        fs::create_directories(deviceFolder / "datalog");
        for (const auto& name : names) {
            std::ofstream(deviceFolder / "datalog" / name);
            fs::resize_file(deviceFolder / "datalog" / name, bytes);
        }
    }
    void EmptyChosen() {
        for (const auto& e : fs::directory_iterator(chosen))
            fs::remove_all(e.path());
    }
    std::vector<std::string> Asked() {
        std::vector<std::string> out;
        for (const auto& q : prompts->asked)
            out.push_back(q.kind + ": " + (q.caption.empty() ? q.message : q.caption));
        return out;
    }
    bool Idle() const {
        return !frame->IsBusy() && !page->IsCopyToPcRunning() && !page->IsDeleteRunning() &&
               !page->IsListingRunning() && !page->IsSendRequestActive();
    }
};

// Each command of the page pressed, and at once another one, as keys and clicks on a
// desktop: a table over every pair of the page's commands that start a flow (Save,
// Delete, Import, Refresh the maps) and each command the window offers then (those, and
// Eject). The first command makes the window busy in the handler that accepts it, so the
// second finds it busy and starts nothing: only the first command's question is asked,
// only its flow runs, the device stays connected, and the window answers throughout.
TEST_F(ManageFlowsTest, EachCommandPressedWithAnotherAtOnceRunsAlone) {
    ASSERT_TRUE(StartWindowManager());
    const std::vector<std::string> logs{"big1.log", "big2.log", "big3.log"};
    // Large enough that a second copy waited for on the GUI thread would hold it for seconds.
    SeedLogs(logs, uint64_t(128) << 20);
    // One file for each pair that begins with Delete, which deletes it.
    std::vector<std::string> victims;
    for (int i = 1; i <= 5; ++i)
        victims.push_back("victim" + std::to_string(i) + ".log");
    SeedLogs(victims, 1000);
    std::multiset<std::string> onDevice(logs.begin(), logs.end());
    onDevice.insert(victims.begin(), victims.end());
    const fs::path maps = temp.path() / "KXMaps";
    for (int i = 0; i < 300; ++i)
        temp.write("KXMaps/map" + std::to_string(i) + ".ptm", kxtest::SmallMap("ABC", i));
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nConfirmImportingMapsToKX=0\nMapsLocation=" +
                  maps.string() + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    // The map section, for its reload; the window widens for it.
    int reloads = 0;
    page->Bind(EVT_MANAGE_MAP_DETAILS_UPDATED, [&](wxCommandEvent& e) {
        ++reloads;
        e.Skip();
    });
    Shortcut(ID_MANAGE_MAP_SEARCH);
    ASSERT_TRUE(PumpUntil([&] { return reloads == 1 && Idle() && !page->IsMapReloadRunning(); }));
    ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));
    auto* deleteButton = page->FindWindow(ID_MANAGE_DELETE_FILES);
    ASSERT_TRUE(deleteButton);
    // The commands that reached the window while it was not busy: the first of a pair only.
    int acceptedWhileFree = 0;
    const auto countFree = [&](wxCommandEvent& e) {
        if (!frame->IsBusy())
            ++acceptedWhileFree;
        e.Skip();
    };
    frame->Bind(wxEVT_MENU, countFree);
    deleteButton->Bind(wxEVT_BUTTON, countFree);

    enum Kind { Save, Delete, Import, Refresh, Eject };
    struct Command {
        const char* name;
        std::function<void(wxUIActionSimulator&)> press;
    };
    const std::map<Kind, Command> commands = {
        {Save, {"Save", [](wxUIActionSimulator& user) { user.Char('s', wxMOD_CONTROL); }}},
        {Delete, {"Delete", [](wxUIActionSimulator& user) { user.MouseClick(); }}},
        {Import, {"Import", [](wxUIActionSimulator& user) { user.Char('i', wxMOD_CONTROL); }}},
        {Refresh, {"Refresh maps", [](wxUIActionSimulator& user) { user.Char('r', wxMOD_CONTROL); }}},
        {Eject, {"Eject", [](wxUIActionSimulator& user) { user.Char('e', wxMOD_CONTROL); }}},
    };
    int imports = 0;
    for (Kind first : {Save, Delete, Import, Refresh}) {
        for (Kind second : {Save, Delete, Import, Refresh, Eject}) {
            SCOPED_TRACE(std::string(commands.at(first).name) + ", then " + commands.at(second).name);
            const std::string victim = first == Delete ? victims.back() : std::string();
            if (first == Delete) {
                victims.pop_back();
                Select({victim});
            } else {
                Select({logs.begin(), logs.end()});
            }
            prompts->asked.clear();
            // The first command's answers; the second's question is never asked.
            std::vector<std::string> expected;
            switch (first) {
            case Save:
                prompts->folders.push_back(chosen.string());
                expected = {"folder: Please choose the location to save these files to:"};
                break;
            case Delete:
                prompts->answers.push_back(wxID_YES);
                expected = {std::string("message: ") + manage::kDeleteConfirmCaption};
                break;
            case Import: {
                const int n = ++imports;
                prompts->files.push_back(
                    {temp.write("pc/import" + std::to_string(n) + ".ptm", kxtest::SmallMap("ABC", 900 + n)).string()});
                expected = {std::string("files: ") + manage::kImportDialogMessage};
                break;
            }
            default:
                break;
            }
            const int reloadsBefore = reloads;
            acceptedWhileFree = 0;
            wxUIActionSimulator user;
            // The pointer rests on Delete before the keys, as a user's hand would.
            const wxRect button = deleteButton->GetScreenRect();
            user.MouseMove(button.x + button.width / 2, button.y + button.height / 2);
            // Pressed once the window is free, as a user sees the commands enabled.
            ASSERT_TRUE(PumpUntil([&] { return Idle() && !page->IsMapReloadRunning(); }));
            ASSERT_TRUE(WaitForQuietLoop());
            MainLoopProbe probe;
            // Both at once: no turn of the main loop between them.
            commands.at(first).press(user);
            commands.at(second).press(user);
            ASSERT_TRUE(PumpUntil([&] { return acceptedWhileFree > 0; })) << "the first command was refused";
            ASSERT_TRUE(WaitWhileFlowsMove(frame, [&] { return Idle() && !page->IsMapReloadRunning(); }))
                << ::testing::PrintToString(Asked());
            // What a second command would have left to do: queued, it has run by now.
            ASSERT_TRUE(WaitForQuietLoop());
            EXPECT_LT(probe.Longest(), kFaultHold) << "the window did not answer";
            EXPECT_EQ(acceptedWhileFree, 1) << "the second command found the window free";
            EXPECT_EQ(Asked(), expected);
            EXPECT_EQ(reloads - reloadsBefore, first == Refresh ? 1 : 0);
            EXPECT_TRUE(frame->GetConnection()->isConnected());
            if (first == Save) {
                EXPECT_EQ(Chosen(), logs);
            }
            EmptyChosen();
            if (first == Delete)
                onDevice.erase(victim);
            EXPECT_EQ(DeviceNames({"datalog"}), onDevice);
            if (HasFailure())
                return;
        }
    }
}

// A copy to the PC runs when a pack comes from another start of the program: the window
// shows the send's unpacking, and its Cancel stops that send only; the window then shows
// the copy again with its own Cancel, and the copy runs to its end and is saved.
TEST_F(ManageFlowsTest, CancelStopsTheFlowShownAndTheOtherEndsOnItsOwn) {
    SeedLogs({"big.log"}, uint64_t(512) << 20);
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nConfirmImportingMapsToKX=0\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    const fs::path packPath = temp.write("pc/big.ptp", kxtest::PackOfMaps(10000, kxtest::SmallMap("ABC")));
    KXMProgressWindow* window = frame->GetProgressWindow();
    const auto label = [&] { return window->PrimaryLabel()->GetLabel().utf8_string(); };
    const auto copyShown = [&] { return label().rfind("Copying file 1 of 1 from Kestrix", 0) == 0; };

    Select({"big.log"});
    prompts->folders.push_back(chosen.string());
    Shortcut(ID_MANAGE_SAVE);
    ASSERT_TRUE(PumpUntil([&] { return copyShown() && window->IsCancelShown(); }, std::chrono::seconds(60)));
    wxCommandEvent open(EVT_MAIN_OPEN_FILE);
    open.SetString(wxString::FromUTF8(packPath.string()));
    page->GetEventHandler()->ProcessEvent(open);
    ASSERT_TRUE(page->IsSendRequestActive());
    // The send began last: the window shows its unpacking and its Cancel.
    ASSERT_TRUE(PumpUntil([&] {
        return !copyShown() && window->IsCancelShown() && window->CancelButton()->IsEnabled() &&
               window->PrimaryGauge()->GetValue() >= 5;
    }, std::chrono::seconds(60)))
        << label();
    ASSERT_TRUE(page->IsSendCheckRunning()) << "the send's unpacking ended before it could be cancelled";
    wxCommandEvent cancel(wxEVT_BUTTON, window->CancelButton()->GetId());
    cancel.SetEventObject(window->CancelButton());
    window->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
    ASSERT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning(); },
                          std::chrono::seconds(30)));
    // The copy goes on, shown again with a Cancel of its own that was never pressed.
    ASSERT_TRUE(page->IsCopyToPcRunning()) << "the send's Cancel stopped the copy";
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(PumpUntil([&] {
        return !page->IsCopyToPcRunning() ||
               (copyShown() && window->IsCancelShown() && window->CancelButton()->IsEnabled());
    })) << label();
    ASSERT_TRUE(PumpUntil([&] { return Chosen() == std::vector<std::string>{"big.log"} && Idle(); },
                          std::chrono::seconds(120)))
        << ::testing::PrintToString(Asked());
    EXPECT_EQ(fs::file_size(chosen / "big.log"), uint64_t(512) << 20);
    EXPECT_EQ(Asked(), std::vector<std::string>{"folder: Please choose the location to save this file to:"});
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{});
}

// A listing (made slow by the simulator) that a device state change starts while a save
// runs: the save's end leaves the window busy until the listing has ended too.
TEST_F(ManageFlowsTest, TheEndOfOneFlowLeavesTheWindowBusyWhileAnotherRuns) {
    SeedLogs({"a.log"}, 1 << 20);
    StartSimulator({"--set", "list-delay-ms=400"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    const int fills = page->DeviceListFillCount();

    Select({"a.log"});
    prompts->folders.push_back(chosen.string());
    Shortcut(ID_MANAGE_SAVE);
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // as a connect tells the page
    bool notBusyWhileRunning = false;
    bool saveEndedFirst = false;
    ASSERT_TRUE(PumpUntil([&] {
        const bool saved = Chosen().size() == 1 && !page->IsCopyToPcRunning();
        const bool listed = page->DeviceListFillCount() > fills && !page->IsListingRunning();
        if (!frame->IsBusy() && (!saved || !listed))
            notBusyWhileRunning = true;
        saveEndedFirst = saveEndedFirst || (saved && !listed);
        return saved && listed && !frame->IsBusy();
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(saveEndedFirst) << "the listing ended before the save: nothing was overlapped";
    EXPECT_FALSE(notBusyWhileRunning) << "the end of one flow released the window while another ran";
    EXPECT_EQ(Chosen(), std::vector<std::string>{"a.log"});
}

}  // namespace KXMPanel_Manage_Commands_guitest
