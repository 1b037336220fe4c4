// The Manage page in the main window against the simulator process: the page at first
// start, the device's files listed, filtered and sorted, the maps warning, the updater's
// text, the device going, and files sent with the list refreshed after.
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/manage/DeviceFolderTypes.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace KXMPanel_Manage_guitest {

using namespace kxtest;
namespace fs = std::filesystem;

const std::vector<std::string> kAllFolders = {"maps", "logs", "datalog", "dyno", "dump",
                                              "images", "screenshots", "presets", "tuning_notes"};

// Whether the list's column shows the text whole (the report list leaves 8 pixels
// around a cell's text).
bool Fits(wxListCtrl* list, const std::string& text, int column) {
    return list->GetTextExtent(wxString::FromUTF8(text)).x + 8 <= list->GetColumnWidth(column);
}

TEST_F(ManagePageTest, FirstStartWithoutDeviceShowsTheNotConnectedSection) {
    Start(false);
    EXPECT_EQ(Filter()->GetValue(), "Maps");
    // Without stored widths the columns fit their texts in the list's font, never
    // narrower than the widths they were made with.
    EXPECT_GE(List()->GetColumnWidth(0), 200);
    EXPECT_TRUE(Fits(List(), "Datalog Preset", 1)) << List()->GetColumnWidth(1);
    EXPECT_TRUE(Fits(List(), "1024.0 MB", 2)) << List()->GetColumnWidth(2);
    ASSERT_EQ(List()->GetItemCount(), 1);
    EXPECT_EQ(List()->GetItemText(0), kKestrixNotConnected);
    wxListItem item;
    item.SetId(0);
    item.SetMask(wxLIST_MASK_IMAGE);
    ASSERT_TRUE(List()->GetItem(item));
    EXPECT_EQ(item.GetImage(), 2);
    for (int id : {ID_MANAGE_DEVICE_LIST, ID_MANAGE_DEVICE_FILTER, ID_MANAGE_SAVE, ID_MANAGE_DELETE_FILES,
                   ID_MANAGE_IMPORT, ID_MANAGE_STARTUP_SCREEN})
        EXPECT_FALSE(page->FindWindow(id)->IsEnabled()) << id;
    EXPECT_FALSE(page->FindWindow(ID_MANAGE_STARTUP_SCREEN)->IsShown());
    EXPECT_FALSE(List()->GetDropTarget());
    auto* search = dynamic_cast<wxTextCtrl*>(page->FindWindow(ID_MANAGE_SEARCH_TEXT));
    EXPECT_EQ(search->GetHint(), "Search...");
    // The map folder as the shell stored it (the user's Documents folder), in the
    // native form the field's text is stored back in.
    const wxString folder = ReadConfigString("/Manage/MapsLocation", "");
    EXPECT_TRUE(folder.EndsWith("/KXMaps")) << folder;
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(page->FindWindow(ID_MANAGE_FOLDER_TEXT))->GetValue(), folder);
    EXPECT_EQ(dynamic_cast<wxComboBox*>(page->FindWindow(ID_MANAGE_VEHICLE_FILTER))->GetValue(), "All Vehicles");
    EXPECT_EQ(page->FindWindow(ID_MANAGE_SAVE)->GetToolTipText(), "Save selected file(s) to my computer    Ctrl+S");
    EXPECT_EQ(page->FindWindow(ID_MANAGE_DELETE_MAPS)->GetToolTipText(), "Delete selected map(s)    Del");

    // The map section: hidden, shown and halved back by the page command.
    auto* toggle = dynamic_cast<wxButton*>(page->FindWindow(ID_MANAGE_MAP_SEARCH));
    EXPECT_FALSE(page->IsMapSectionShown());
    EXPECT_FALSE(page->FindWindow(ID_MANAGE_MAP_LIST)->IsShown());
    EXPECT_EQ(toggle->GetLabel(), "Search for maps >>");
    const int width = frame->GetClientSize().GetWidth();
    page->OnPageCommand();
    EXPECT_TRUE(page->FindWindow(ID_MANAGE_MAP_LIST)->IsShown());
    EXPECT_EQ(toggle->GetLabel(), "<< Search for maps");
    EXPECT_EQ(frame->GetClientSize().GetWidth(), width * 2);
    SaveScreenshot("manage_page_not_connected_map_section");
    // The reload that showing the section starts keeps the window busy for a moment
    // (an empty folder says so): commands wait until it is over.
    ASSERT_TRUE(PumpUntil([&] { return !page->IsMapReloadRunning() && !frame->IsBusy(); }));
    page->OnPageCommand();
    EXPECT_FALSE(page->FindWindow(ID_MANAGE_MAP_LIST)->IsShown());
    EXPECT_EQ(toggle->GetLabel(), "Search for maps >>");
    EXPECT_EQ(frame->GetClientSize().GetWidth(), width);
    SaveScreenshot("manage_page_not_connected");
}

TEST_F(ManagePageTest, ListsTheDevicesFilesByFilterAndFollowsTheDeviceOut) {
    fs::create_directories(deviceFolder / "maps");
    std::ofstream(deviceFolder / "maps" / "bad\xFF.ptm") << "not UTF-8";
    StartSimulator({"--seed", "sample"});
    // The older filter setting (3, "All files") is taken and replaced by the text.
    WriteSettings("[Manage]\nShowKXFiles=3\n");
    Start();
    EXPECT_EQ(Filter()->GetValue(), "All files");
    EXPECT_TRUE(List()->IsEnabled());
    EXPECT_TRUE(List()->GetDropTarget());
    EXPECT_TRUE(page->FindWindow(ID_MANAGE_STARTUP_SCREEN)->IsShown());  // the device takes startup screens
    auto all = DeviceNames(kAllFolders);
    all.erase("bad\xFF.ptm");
    all.insert("bad\\xFF.ptm");  // shown escaped
    EXPECT_EQ(Names(), all);
    EXPECT_EQ(page->GetDeviceVehicleLabel()->GetLabel().utf8_string(),
              "Vehicle: " + frame->GetConnection()->vehicleName());
    EXPECT_EQ(ReadConfigRawString("/Manage/ShowKXFilesSection", "").utf8_string(), "All files");
    EXPECT_FALSE(ConfigHasEntry("/Manage/ShowKXFiles"));
    // At the window's first size every type and size shows whole.
    EXPECT_EQ(frame->GetClientSize(), wxSize(500, std::max(460, frame->GetMinClientSize().y)));
    for (int column : {1, 2})
        for (const auto& text : Column(column))
            EXPECT_TRUE(Fits(List(), text, column)) << text << " in " << List()->GetColumnWidth(column);
    SaveScreenshot("manage_page_connected");

    const std::map<std::string, std::vector<std::string>> folders = {
        {"Maps", {"maps"}},   {"Datalogs", {"logs", "datalog", "dyno"}}, {"ECU Data", {"dump"}},
        {"Images", {"images", "screenshots"}}, {"Datalog Presets", {"presets"}}};
    for (const auto& [entry, in] : folders) {
        ChooseFilter(entry);
        auto expected = DeviceNames(in);
        if (entry == "Maps") {
            expected.erase("bad\xFF.ptm");
            expected.insert("bad\\xFF.ptm");
        }
        EXPECT_EQ(Names(), expected) << entry;
        EXPECT_EQ(ReadConfigRawString("/Manage/ShowKXFilesSection", "").utf8_string(), entry);
    }
    ChooseFilter("Datalogs");
    const auto names = Column(0), types = Column(1), sizes = Column(2);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(types[i], "Datalog");
        if (names[i] == "empty_start.log") {
            EXPECT_EQ(sizes[i], "N/A");
        }
        if (names[i] == "dyno_run_01.csv") {
            EXPECT_EQ(sizes[i], "1.0 MB");
        }
    }

    // Pulled out once the connect's firmware check and ECU data backup are over (a
    // backup cut short ends in its own failure box): the list is back to its one
    // placeholder row.
    ASSERT_TRUE(WaitForConnectFlows(frame));
    simulator->Stop();
    ASSERT_TRUE(PumpUntil([&] { return List()->GetItemCount() == 1 && !List()->IsEnabled(); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(List()->GetItemText(0), kKestrixNotConnected);
    EXPECT_EQ(page->GetDeviceVehicleLabel()->GetLabel(), "");
    EXPECT_FALSE(List()->GetDropTarget());
}

// While the first listing of a connected device runs (slowed down by the simulator), the
// device list says the device is being scanned, as the busy window does, never that no
// device is connected while the title says it is; the files follow.
TEST_F(ManagePageTest, DuringAListingTheListSaysTheDeviceIsScanned) {
    StartSimulator({"--seed", "folder:3", "--set", "list-delay-ms=1500"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    frame = new KXMFrame;
    page = dynamic_cast<KXMPanel_Manage*>(frame->GetPages().front());
    ASSERT_TRUE(page);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return page->IsListingRunning(); }, std::chrono::seconds(20)));
    EXPECT_NE(frame->GetTitle().Find("Connected ("), wxNOT_FOUND) << frame->GetTitle();
    ASSERT_EQ(List()->GetItemCount(), 1);
    EXPECT_EQ(List()->GetItemText(0), "Scanning Kestrix...");
    ASSERT_TRUE(WaitForFill(1, std::chrono::seconds(60)));
    EXPECT_EQ(List()->GetItemCount(), 3);
}

TEST_F(ManagePageTest, DraggedColumnWidthsAreStoredWithTheNamesOwnWidth) {
    const int name = 180;  // the name column's own width, as stored
    WriteSettings("[Manage]\nKXFilesColSize1=" + std::to_string(name) + "\n");
    Start(false);
    const wxSize client = frame->GetClientSize();
    // A wide window stretches the name column far past its own width.
    frame->SetClientSize(client.x + 300, client.y);
    ASSERT_TRUE(PumpUntil([&] { return List()->GetColumnWidth(0) >= name + 250; })) << List()->GetColumnWidth(0);
    // Type dragged wider: the widths are stored, the name column's as its own, not as
    // the stretch that would hold it that wide ever after.
    List()->SetColumnWidth(1, List()->GetColumnWidth(1) + 20);
    ColumnEvent(wxEVT_LIST_COL_END_DRAG, 1);
    ASSERT_TRUE(PumpUntil([&] { return ReadConfigInt("/Manage/KXFilesColSize2", 0) == List()->GetColumnWidth(1); }));
    EXPECT_EQ(ReadConfigInt("/Manage/KXFilesColSize1", 0), name);
    EXPECT_EQ(ReadConfigInt("/Manage/KXFilesColSize3", 0), List()->GetColumnWidth(2));
    // The name column dragged: its new width is its own.
    List()->SetColumnWidth(0, name + 40);
    ColumnEvent(wxEVT_LIST_COL_END_DRAG, 0);
    EXPECT_TRUE(PumpUntil([&] { return ReadConfigInt("/Manage/KXFilesColSize1", 0) == name + 40; }))
        << ReadConfigInt("/Manage/KXFilesColSize1", 0);
}

TEST_F(ManagePageTest, ColumnClicksSortByEachColumnAndTurnTheOrder) {
    StartSimulator({"--seed", "sample"});
    WriteSettings("[Manage]\nShowKXFilesSection=All files\nKXFilesColSize2=33\n");
    Start();
    EXPECT_EQ(List()->GetColumnWidth(1), 33);  // a stored width wins
    auto entryOf = [&](long row) { return *page->DeviceRowEntry(row); };
    auto sorted = [&](auto key, bool descending) {
        for (long i = 1; i < List()->GetItemCount(); ++i) {
            const auto a = key(entryOf(i - 1)), b = key(entryOf(i));
            if (descending ? a < b : b < a)
                return false;
        }
        return true;
    };
    auto name = [](const MapEntry& e) { return e.fileName; };
    auto type = [](const MapEntry& e) { return LookUpFolderType(e.folder).typeText; };
    auto size = [](const MapEntry& e) { return e.size; };
    EXPECT_TRUE(sorted(name, false));  // by name at first
    ClickColumn(0);
    EXPECT_TRUE(sorted(name, true));
    ClickColumn(2);
    EXPECT_TRUE(sorted(size, false));
    ClickColumn(2);
    EXPECT_TRUE(sorted(size, true));
    ClickColumn(1);
    EXPECT_TRUE(sorted(type, false));
    ClickColumn(1);
    EXPECT_TRUE(sorted(type, true));
    // A new listing keeps the order chosen.
    ChooseFilter("All files");
    EXPECT_TRUE(sorted(type, true));
    EXPECT_EQ(Column(1).front(), "tuning_notes");
}

TEST_F(ManagePageTest, MoreThanOneHundredMapsShownGiveTheWarning) {
    PagePromptScript prompts;
    StartSimulator({"--seed", "maps:101"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();  // only shown maps count: none under "Datalogs"
    EXPECT_TRUE(prompts->asked.empty());
    prompts->answers.push_back(wxID_OK);
    ChooseFilter("Maps");
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, "Warning");
    EXPECT_EQ(prompts->asked[0].style, wxICON_WARNING | wxOK);
    EXPECT_EQ(prompts->asked[0].message,
              "WARNING: The Kestrix currently contains more than 100 maps. Please delete 1 before disconnecting.");
    EXPECT_EQ(List()->GetItemCount(), 101);
}

TEST_F(ManagePageTest, DropsKeepTheKindsTheDeviceTakesAndRefuseTheRest) {
    PagePromptScript prompts;
    StartSimulator({"--profile", "v2"});
    Start();
    auto* target = dynamic_cast<wxFileDropTarget*>(List()->GetDropTarget());
    ASSERT_TRUE(target);
    std::vector<std::string> handed;
    page->Bind(EVT_MANAGE_COPY_FILES_FROM_PC, [&](wxCommandEvent& e) {
        if (auto list = UiEventPathList(e))
            handed = *list;
        // Only what the drop hands on is looked at here; the request is not run.
    });
    wxArrayString dropped;
    for (const char* p : {"/home/u/run.csv", "/home/u/Stage1.PTM", "/home/u/notes.txt"})
        dropped.Add(p);
    EXPECT_TRUE(target->OnDropFiles(0, 0, dropped));
    EXPECT_EQ(handed, (std::vector<std::string>{"/home/u/Stage1.PTM"}));  // a V2 takes no .csv
    prompts->answers.push_back(wxID_OK);
    wxArrayString refused;
    refused.Add("/home/u/notes.txt");
    EXPECT_FALSE(target->OnDropFiles(0, 0, refused));
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].caption, "File Import Error");
    EXPECT_EQ(prompts->asked[0].style, wxICON_ERROR | wxOK);
}

TEST_F(ManagePageTest, ADeviceRunningItsUpdaterIsNotListed) {
    StartSimulator({"--profile", "updater", "--seed", "sample"});
    Start(false);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetConnection()->isConnected(); }));
    Pump(std::chrono::milliseconds(200));
    EXPECT_EQ(page->DeviceListFillCount(), 0);
    ASSERT_EQ(List()->GetItemCount(), 1);
    EXPECT_EQ(List()->GetItemText(0), kClickUpdatesToContinue);
    EXPECT_FALSE(List()->IsEnabled());
    EXPECT_FALSE(Filter()->IsEnabled());
}

TEST_F(ManagePageTest, SentFilesShowInTheListAfterTheSend) {
    StartSimulator({"--seed", "maps:2"});
    Start();
    const auto a = temp.write("pc/A/Stage1.ptm", "first");
    const auto b = temp.write("pc/B/Stage1.ptm", "second");
    page->StartSendWorker({a.string(), b.string()}, {});
    ASSERT_TRUE(WaitForFill(2));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"Customer_map_0001.ptm", "Customer_map_0002.ptm", "Stage1.ptm",
                                                   "Stage1 (01).ptm"}));
    EXPECT_EQ(TempDir::read(deviceFolder / "maps" / "Stage1 (01).ptm"), "second");
    EXPECT_EQ(page->DevicePathIndex().count("maps/Stage1 (01).ptm"), 1u);
}

TEST_F(ManagePageTest, TenThousandFilesInOneFolderFillTheList) {
    StartSimulator({"--seed", "folder:10000"});
    WriteSettings("[Manage]\nShowKXFilesSection=Datalogs\n");
    Start();
    EXPECT_EQ(List()->GetItemCount(), 10000);
    EXPECT_EQ(List()->GetItemText(0), "log_00001.log");
}

}  // namespace KXMPanel_Manage_guitest
