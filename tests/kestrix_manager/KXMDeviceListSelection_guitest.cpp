// The device list's selection follows its files: across every sort, a filter change and
// a new listing the highlighted rows, the details pane and what Save (Ctrl+S) and
// Delete act on stay the same files, in the main window against the simulator process.
// After a sort the focused row of either list is in view; a range selected with
// Shift and the arrow keys shows in the details pane.
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"

#include "tests/kestrix_manager/ConnectFlowWaits.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"

#include "kestrix_manager/DetailsPane.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/manage/PagePause.h"
#include "tests/support/gui/HandlerCpuTime.h"
#include "tests/support/gui/MainLoopProbe.h"

#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

namespace KXMDeviceListSelection_guitest {

using namespace kxtest;
namespace fs = std::filesystem;

class DeviceListSelectionTest : public ManagePageTest {
protected:
    void SetUp() override {
        ManagePageTest::SetUp();
        previousPause = SetPagePause([](std::chrono::milliseconds) {});
        chosen = temp.path() / "chosen";
        fs::create_directories(chosen);
    }
    void TearDown() override {
        ManagePageTest::TearDown();
        SetPagePause(previousPause);
    }

    // The names of the highlighted rows, in row order.
    std::vector<std::string> Highlighted() const {
        std::vector<std::string> names;
        for (const auto& [first, end] : DeviceList()->Selection().Ranges())
            for (long row = first; row < end; ++row)
                names.push_back(List()->GetItemText(row).utf8_string());
        return names;
    }
    // The details pane names the file once its short wait is over.
    bool DetailsName(const std::string& name) {
        return PumpUntil([&] { return page->DeviceDetailsPane().nameLabel->GetLabel().utf8_string() == name; });
    }
    // Ctrl+S into the chosen folder: the names saved there.
    std::vector<std::string> SaveSelected(PagePromptScript& prompts) {
        for (const auto& e : fs::directory_iterator(chosen))
            fs::remove(e.path());
        prompts->folders.push_back(chosen.string());
        Shortcut(ID_MANAGE_SAVE);
        EXPECT_TRUE(PumpUntil([&] { return prompts->folders.empty() && !page->IsCopyToPcRunning() && !frame->IsBusy(); },
                              std::chrono::seconds(20)));
        EXPECT_TRUE(PumpUntil([&] { return !fs::is_empty(chosen); }));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(chosen))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Delete in the list, confirmed: what the device lost.
    void DeleteSelected(PagePromptScript& prompts, const std::string& name, int fills) {
        progress.clear();
        const auto before = DeviceNames({"datalog"});
        prompts->answers.push_back(wxID_YES);
        PressKeyInList(WXK_DELETE);
        ASSERT_TRUE(WaitForFill(fills));
        EXPECT_EQ(prompts->asked.back().message, "Are you sure you want to remove this file from the Kestrix?");
        EXPECT_EQ(progress, std::vector<std::string>{"Deleting: " + name});
        auto expected = before;
        expected.erase(expected.find(name));
        EXPECT_EQ(DeviceNames({"datalog"}), expected);
    }

    PagePauseFunction previousPause;
    fs::path chosen;
};

TEST_F(DeviceListSelectionTest, SaveAndDeleteActOnTheSelectedFileAfterEverySortFilterAndListing) {
    PagePromptScript prompts;
    StartSimulator({"--seed", "folder:40"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    RecordProgress();
    ASSERT_EQ(List()->GetItemCount(), 40);
    Select({"log_00002.log"});
    ASSERT_TRUE(DetailsName("log_00002.log"));

    // Every column, both ways: the highlight and the details stay on the file, and Save
    // copies it and nothing else.
    for (int column : {0, 2, 2, 1, 1, 0}) {
        ClickColumn(column);
        EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00002.log"}) << "column " << column;
        EXPECT_TRUE(DetailsName("log_00002.log")) << "column " << column;
        EXPECT_EQ(SaveSelected(prompts), std::vector<std::string>{"log_00002.log"}) << "column " << column;
    }
    ClickColumn(2);  // by size: the file's row number differs from its place by name
    ASSERT_NE(DeviceList()->FirstSelectedRow(), 1);
    ASSERT_NO_FATAL_FAILURE(DeleteSelected(prompts, "log_00002.log", 2));
    EXPECT_TRUE(Highlighted().empty());

    // A filter change and a new listing keep the file selected where it is still shown.
    Select({"log_00007.log"});
    ChooseFilter("All files");
    EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00007.log"});
    ClickColumn(2);
    EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00007.log"});
    EXPECT_TRUE(DetailsName("log_00007.log"));
    EXPECT_EQ(SaveSelected(prompts), std::vector<std::string>{"log_00007.log"});
    ChooseFilter("Maps");
    EXPECT_TRUE(Highlighted().empty());
    ChooseFilter("Datalogs");
    Select({"log_00007.log"});
    const int fills = page->DeviceListFillCount();
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // lists the device again
    ASSERT_TRUE(WaitForFill(fills + 1));
    EXPECT_EQ(Highlighted(), std::vector<std::string>{"log_00007.log"});
    ClickColumn(0);
    ASSERT_NO_FATAL_FAILURE(DeleteSelected(prompts, "log_00007.log", fills + 2));
}

// A listing keeps the selection as it is when the listing reaches the page, not as it
// was when the listing was asked for: files chosen while it ran (here, once the worker
// has handed it over and before the page takes it) are the ones kept.
TEST_F(DeviceListSelectionTest, FilesChosenWhileAListingRunsAreTheOnesItKeeps) {
    StartSimulator({"--seed", "folder:40"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    Select({"log_00003.log"});
    const int fills = page->DeviceListFillCount();
    wxCommandEvent connected(EVT_MAIN_DEVICE_STATE_CHANGED);
    connected.SetInt(1);
    page->GetEventHandler()->ProcessEvent(connected);  // lists the device again
    // The main loop does not run meanwhile: the listing's end waits in its queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (page->IsListingRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(page->IsListingRunning());
    ASSERT_EQ(page->DeviceListFillCount(), fills);
    Select({"log_00010.log", "log_00011.log"});
    ASSERT_TRUE(WaitForFill(fills + 1));
    EXPECT_EQ(Highlighted(), (std::vector<std::string>{"log_00010.log", "log_00011.log"}));
}

// Whether a list's row is among those it shows.
bool RowInView(wxListCtrl* list, long row) {
    const long top = list->GetTopItem();
    return row >= top && row < top + list->GetCountPerPage();
}

// After a sort the focused file's row carries the focus and is scrolled into view, in
// both lists: the file near the top goes near the bottom.
TEST_F(DeviceListSelectionTest, AfterASortTheFocusedRowIsInViewAndFocused) {
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "KXMaps/map_%02d.ptm", i);
        temp.write(name, MapBytes("Map " + std::to_string(i), "WRX", "acme", 1.0f));
    }
    StartSimulator({"--seed", "folder:40"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\nMapsLocation=" + (temp.path() / "KXMaps").string() + "\n");
    Start();
    ASSERT_TRUE(WaitForConnectFlows(frame));  // the window free, as a user sees it
    page->OnPageCommand();
    KXMMapListCtrl* maps = page->GetMapList();
    ASSERT_TRUE(PumpUntil([&] { return !page->IsMapReloadRunning() && !frame->IsBusy() && maps->GetItemCount() == 40; }));

    struct Case {
        wxListCtrl* list;
        std::string file;
        const DetailsPane& pane;
        std::string details;  // what the pane says of the file
    };
    for (const Case& c : {Case{List(), "log_00003.log", page->DeviceDetailsPane(), "log_00003.log"},
                          Case{maps, "map_02.ptm", page->MapDetailsPane(), "Map 2"}}) {
        long row = -1;
        for (long r = 0; r < c.list->GetItemCount(); ++r)
            if (c.list->GetItemText(r).utf8_string() == c.file)
                row = r;
        ASSERT_EQ(row, 2) << c.file;
        c.list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        c.list->EnsureVisible(row);
        // The device list keeps its selection itself; the map list leaves it to the toolkit.
        const auto firstSelected = [&] {
            return c.list == List() ? DeviceList()->FirstSelectedRow()
                                    : c.list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        };
        ASSERT_TRUE(PumpUntil([&] { return c.pane.nameLabel->GetLabel().utf8_string() == c.details; }));
        ASSERT_TRUE(WaitForQuietLoop());
        ASSERT_LT(c.list->GetCountPerPage(), 30) << "the list shows every row: nothing to scroll";

        wxListEvent click(wxEVT_LIST_COL_CLICK, c.list->GetId());  // by name, the other way
        click.SetEventObject(c.list);
        click.m_col = 0;
        c.list->GetEventHandler()->ProcessEvent(click);
        ASSERT_TRUE(WaitForQuietLoop());

        const long focused = c.list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        EXPECT_EQ(focused, 37) << c.file;
        EXPECT_EQ(c.list->GetItemText(37).utf8_string(), c.file);
        EXPECT_EQ(firstSelected(), 37) << c.file;
        EXPECT_TRUE(RowInView(c.list, focused)) << c.file << ": rows from " << c.list->GetTopItem();
    }
}

// At the window's least size, a file picked low in the list opens the details pane,
// which takes height from the list: the picked row is scrolled back into view, so that
// Delete asks about a row the user can see.
TEST_F(DeviceListSelectionTest, TheDetailsPaneOpeningKeepsThePickedRowInView) {
    StartSimulator({"--seed", "folder:40"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    frame->SetClientSize(wxSize(100, 100));  // as small as the user can drag it
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    const DetailsPane& pane = page->DeviceDetailsPane();
    ASSERT_FALSE(pane.nameLabel->IsShownOnScreen()) << "the pane shows before a pick";
    const int perPage = List()->GetCountPerPage();
    ASSERT_LT(perPage, List()->GetItemCount()) << "the list shows every row: nothing to scroll";
    // The last row wholly in view, picked as a click picks it.
    const long row = List()->GetTopItem() + perPage - 1;
    const std::string name = List()->GetItemText(row).utf8_string();
    List()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    ASSERT_TRUE(DetailsName(name));
    ASSERT_TRUE(PumpUntil([&] { return pane.nameLabel->IsShownOnScreen(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    ASSERT_LT(List()->GetCountPerPage(), perPage) << "the pane did not take height from the list";
    EXPECT_TRUE(RowInView(List(), row)) << name << " at row " << row << ", rows shown from " << List()->GetTopItem()
                                        << ", " << List()->GetCountPerPage() << " of them";
    SaveScreenshot("device_list_picked_row_in_view");
}

// The user's keys on a desktop: a window manager gives the keyboard to the window.
class DeviceListSelectionKeysTest : public DeviceListSelectionTest {};

// Shift+Down extends the selection a row at a time, which a virtual list does without
// an event per row; the details pane follows: the file, then how many are selected, and
// the file again after a plain Down.
TEST_F(DeviceListSelectionKeysTest, ShiftDownExtendsTheSelectionAndTheDetailsFollow) {
    ASSERT_TRUE(StartWindowManager());
    StartSimulator({"--seed", "folder:40"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));

    // A click on the second row, as the user does it.
    std::vector<std::string> names;
    for (long row = 0; row < 5; ++row)
        names.push_back(List()->GetItemText(row).utf8_string());
    wxRect r;
    ASSERT_TRUE(List()->GetItemRect(1, r));
    const wxPoint at = List()->ClientToScreen(wxPoint(r.x + 40, r.y + r.height / 2));
    wxUIActionSimulator mouse;
    mouse.MouseMove(at);
    ASSERT_TRUE(WaitForQuietLoop());
    mouse.MouseClick();
    const DetailsPane& pane = page->DeviceDetailsPane();
    ASSERT_TRUE(DetailsName(names[1])) << pane.nameLabel->GetLabel();

    PressKey(WXK_DOWN, wxMOD_SHIFT);
    ASSERT_TRUE(DetailsName("2 files selected")) << pane.nameLabel->GetLabel();
    EXPECT_EQ(Highlighted(), (std::vector<std::string>{names[1], names[2]}));
    PressKey(WXK_DOWN, wxMOD_SHIFT);
    ASSERT_TRUE(DetailsName("3 files selected")) << pane.nameLabel->GetLabel();
    EXPECT_EQ(Highlighted(), (std::vector<std::string>{names[1], names[2], names[3]}));
    PressKey(WXK_UP, wxMOD_SHIFT);
    ASSERT_TRUE(DetailsName("2 files selected")) << pane.nameLabel->GetLabel();
    PressKey(WXK_DOWN, 0);
    ASSERT_TRUE(DetailsName(names[3])) << pane.nameLabel->GetLabel();
    EXPECT_EQ(Highlighted(), std::vector<std::string>{names[3]});
}

// 100,000 files selected with the user's keys (a click, Home, Shift+End) stay selected
// through changes of the Filter box made with its keys and through the list's refresh
// after a listing, and none of them holds the window: the selection is taken and put
// back as the one range it is, and the refresh finds the files again by index, not by
// their paths on the GUI thread (the names are long, so that a pass over the paths would
// show in the GUI thread's own time). The files are presets, which "Datalog Presets" and
// the entry after it, "All files", both show.
TEST_F(DeviceListSelectionKeysTest, AHundredThousandSelectedFilesStaySelectedThroughFilterChangesAndARefresh) {
    constexpr long kFiles = 100000;
    fs::create_directories(deviceFolder / "presets");
    for (long i = 0; i < kFiles; ++i)
        std::ofstream(deviceFolder / "presets" / ("preset_" + std::to_string(i) + std::string(120, '_') + ".cfg"));
    ASSERT_TRUE(StartWindowManager());
    StartSimulator({});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalog Presets\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForConnectFlows(frame));
    ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));
    ASSERT_EQ(List()->GetItemCount(), kFiles);
    const std::string allSelected = std::to_string(kFiles) + " files selected";

    ASSERT_NO_FATAL_FAILURE(SelectAllWithKeys());
    ASSERT_TRUE(DetailsName(allSelected));

    Filter()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == Filter(); }));
    MainLoopProbe probe;
    int fills = page->DeviceListFillCount();
    // Each step: the filter and the count of the list's fills it leaves.
    const auto step = [&](const char* filter) {
        ++fills;
        return PumpUntil([&] { return Filter()->GetValue() == filter && page->DeviceListFillCount() >= fills; },
                         std::chrono::seconds(60)) &&
               WaitForFill(fills, std::chrono::seconds(60));
    };
    PressKey(WXK_DOWN, 0);
    ASSERT_TRUE(step("All files"));
    EXPECT_EQ(DeviceList()->SelectedCount(), kFiles);
    HandlerCpuTime<wxCommandEvent> refresh(page, EVT_MANAGE_DEVICE_FILES_SCANNED);
    PostUiEvent(page, EVT_MAIN_DEVICE_STATE_CHANGED, wxEmptyString, 1);  // lists the device again
    ASSERT_TRUE(step("All files"));
    EXPECT_EQ(DeviceList()->SelectedCount(), kFiles);
    // The new listing's places of the files shown were found on the worker: the page
    // walks indices (about 2 ms of the GUI thread's own time); the selected files' paths
    // made and looked up on it took 100 ms and more.
    ASSERT_EQ(refresh.Handled(), 1);
    EXPECT_LT(Milliseconds(refresh.Spent()), 25.0) << "ms: the refresh made the selected files' paths on the GUI thread";
    PressKey(WXK_UP, 0);
    ASSERT_TRUE(step("Datalog Presets"));
    EXPECT_EQ(DeviceList()->SelectedCount(), kFiles);
    EXPECT_EQ(DeviceList()->Selection().Ranges().size(), 1u) << "the range was cut up";
    EXPECT_TRUE(DetailsName(allSelected));
    // Taking and putting back the selection row by row held the window for over two
    // seconds at each step even on a fast machine; kept as a range, tens of milliseconds.
    EXPECT_LT(probe.Longest(), kFaultHold / 2) << "the window was held";
}

}  // namespace KXMDeviceListSelection_guitest
