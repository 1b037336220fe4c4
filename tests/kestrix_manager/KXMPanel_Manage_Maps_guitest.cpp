// The "Maps on my Computer" section in the main window against the simulator process: a
// generated map folder listed with its details, the filters, the selection details of a
// map, a pack and a device map, a refresh after a change, the delete with its question,
// sending selected maps, drags out of both lists, and the list's columns and sort; by
// real keys on a desktop, the map commands doing nothing while the window is busy and
// the section widening a wide window only as far as the screen; a reload asked for
// during another.
#include "tests/kestrix_manager/LeftOutBox.h"
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"
#include "tests/maps/GnuTarForms.h"
#include "tests/maps/HostilePackHome.h"
#include "tests/support/WholeFiles.h"
#include "tests/support/gui/MainLoopProbe.h"

#include "kestrix_manager/manage/MapPackUnpack.h"
#include "kestrix_manager/manage/MapSelectionDetails.h"
#include "sim/MapPackWriter.h"
#include "sim/SampleMaps.h"
#include "sim/SimFileSets.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMFileDrag.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMProgressWindow.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace KXMPanel_Manage_Maps_guitest {

using namespace kxtest;
namespace fs = std::filesystem;

class MapSectionTest : public ManagePageTest {
protected:
    void SetUp() override {
        ManagePageTest::SetUp();
        maps = temp.path() / "KXMaps";
        temp.write("KXMaps/Stage1.ptm", MapBytes("Stage 1 WRX", "WRX", "acme", 2.0f, "Pump fuel"));
        temp.write("KXMaps/Eco.ptm", MapBytes("Economy", "WRX", "acme", 1.0f, "Quiet"));
        temp.write("KXMaps/sub/deep/Sti.PTM", MapBytes("Track", "STI", "other", 3.0f));
        temp.write("KXMaps/josé/Café.ptm", MapBytes("Café", "STI", "other", 1.5f));
        temp.write("KXMaps/broken.ptm", "not a map");
        temp.write("KXMaps/packs/Bundle.ptp", PackBytes({"a.ptm", "b.ptm"}));
        temp.write("KXMaps/notes.txt", "not listed");
        fs::create_directory_symlink(maps, maps / "sub" / "loop");
        WriteSettings("[Manage]\nMapsLocation=" + maps.string() + "\n");
    }
    void TearDown() override {
        SetFileDrag(nullptr);
        ManagePageTest::TearDown();
    }

    KXMMapListCtrl* Maps() const { return page->GetMapList(); }
    wxComboBox* Vehicles() const { return dynamic_cast<wxComboBox*>(page->FindWindow(ID_MANAGE_VEHICLE_FILTER)); }
    wxTextCtrl* Search() const { return dynamic_cast<wxTextCtrl*>(page->FindWindow(ID_MANAGE_SEARCH_TEXT)); }

    // Waits for a reload to end with `rows` rows shown.
    bool WaitForMaps(long rows) {
        return PumpUntil([&] {
            return !page->IsMapReloadRunning() && !frame->IsBusy() && Maps()->GetItemCount() == rows;
        });
    }
    void ShowMaps(long rows) {
        page->OnPageCommand();
        ASSERT_TRUE(WaitForMaps(rows)) << Maps()->GetItemCount();
    }
    long MapRow(const std::string& name) const {
        for (long row = 0; row < Maps()->GetItemCount(); ++row)
            if (Maps()->RowEntry(row)->fileName == name)
                return row;
        return -1;
    }
    std::map<std::string, std::string> Cells(int column) const {
        std::map<std::string, std::string> out;
        for (long row = 0; row < Maps()->GetItemCount(); ++row)
            out[Maps()->GetItemText(row, 0).utf8_string()] = Maps()->GetItemText(row, column).utf8_string();
        return out;
    }
    void Select(wxListCtrl* list, const std::vector<long>& rows) {
        // The device list keeps its selection itself: it is changed through the list.
        if (auto* device = dynamic_cast<KXMDeviceListCtrl*>(list)) {
            for (long row = 0; row < device->GetItemCount(); ++row)
                device->SetRowSelected(row, std::find(rows.begin(), rows.end(), row) != rows.end());
            return;
        }
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (long row : rows)
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    bool WaitForPane(const DetailsPane& pane, const std::string& name) {
        return PumpUntil([&] { return pane.nameLabel->GetLabel().utf8_string() == name; });
    }
    void Click(int id) {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(page);
        page->GetEventHandler()->ProcessEvent(click);
    }
    void ListEvent(wxListCtrl* list, wxEventType type, int column = -1, int key = 0) {
        wxListEvent event(type, list->GetId());
        event.SetEventObject(list);
        event.m_col = column;
        event.m_code = key;
        list->GetEventHandler()->ProcessEvent(event);
    }
    void ChooseVehicle(const std::string& vehicle) {
        Vehicles()->SetStringSelection(wxString::FromUTF8(vehicle));
        wxCommandEvent event(wxEVT_COMBOBOX, ID_MANAGE_VEHICLE_FILTER);
        event.SetEventObject(Vehicles());
        Vehicles()->GetEventHandler()->ProcessEvent(event);
    }

    // Each row's label as the list shows it: whole within its column, and unlike the
    // label of every other name.
    static void ExpectReadApart(wxListCtrl* list, const std::function<std::string(long row)>& nameOf,
                                const std::string& when) {
        const int room = FirstColumnTextRoom(list);
        std::map<wxString, std::string> seen;
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const wxString label = list->GetItemText(row, 0);
            const std::string name = nameOf(row);
            EXPECT_LE(list->GetTextExtent(label).x, room) << when << ": " << label << " runs past its column";
            const auto [at, added] = seen.emplace(label, name);
            EXPECT_TRUE(added) << when << ": " << name << " and " << at->second << " both read " << label;
        }
    }
    // The tip a list's rows show with the pointer over a row.
    static std::string TipOver(wxListCtrl* list, long row) {
        wxWindow* rows = ListRowsWindow(list);
        wxRect r;
        list->GetItemRect(row, r);
        const wxPoint at = rows->ScreenToClient(list->ClientToScreen(r.GetPosition() + wxPoint(30, r.height / 2)));
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetPosition(at);
        motion.SetEventObject(rows);
        rows->GetEventHandler()->ProcessEvent(motion);
        return rows->GetToolTipText().utf8_string();
    }
    void ExpectMapsReadApart(const std::string& when) {
        ExpectReadApart(Maps(), [&](long row) { return Maps()->RowEntry(row)->fileName; }, when);
    }

    fs::path maps;
};

// Names that differ only inside read apart however the name column cuts them, and the
// column keeps the width the user saved: at the width the section opens with, and once
// a drag has narrowed it.
TEST_F(MapSectionTest, TheNameColumnKeepsItsSavedWidthAndCutNamesReadApart) {
    const std::vector<std::string> names = {"Stage1_91oct_v3.ptm", "Stage1_93oct_v3.ptm",
                                            "Track_day_launch_control_E85_flex_v2.ptm",
                                            "Track_day_launch_control_E85_flex_v3.ptm",
                                            "Track_day_launch_control_93oct_flex_v2.ptm"};
    for (const std::string& name : names)
        temp.write("KXMaps/" + name, MapBytes(name, "WRX", "acme", 1.0f));
    WriteSettings("[Manage]\nMapsLocation=" + maps.string() + "\nMapSearchColFilenameSize=220\n");
    StartSimulator({});
    Start();
    ShowMaps(static_cast<long>(names.size()) + 6);

    auto readApart = [&](const char* when) { ExpectMapsReadApart(when); };
    // The column's own width, or the list's spare room beside the others when that is
    // more.
    auto expectedWidth = [&](int own) {
        return std::max(own, Maps()->GetClientSize().x - Maps()->GetColumnWidth(1) - Maps()->GetColumnWidth(2) -
                                 wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, Maps()));
    };
    EXPECT_EQ(Maps()->GetColumnWidth(0), expectedWidth(220));
    readApart("at the opening width");
    SaveScreenshot("map_list_names_read_apart");

    const int narrow = 16 * Maps()->GetCharWidth() + 8 + 16 + 5;
    Maps()->SetColumnWidth(0, narrow);
    ListEvent(Maps(), wxEVT_LIST_COL_END_DRAG, 0);
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(Maps()->GetColumnWidth(0), expectedWidth(narrow));
    readApart("narrowed");
    EXPECT_EQ(ReadConfigInt("/Manage/MapSearchColFilenameSize", 0), narrow);
}

// Names that differ only late, past what any cut of the column's width keeps of their
// start or their end, read apart in both lists: the part where they differ is shown, as
// the column opens and at narrower widths.
TEST_F(MapSectionTest, NamesThatDifferLateReadApartInBothLists) {
    fs::create_directories(deviceFolder / "maps");
    for (const char* differs : {"A", "B", "C"}) {
        const std::string name = std::string("Sim_Roadster_2.0T_Stage1_PumpGas_Revised_") + differs +
                                 "_and_then_a_long_common_tail_that_is_the_same.ptm";
        const std::string bytes = MapBytes(name, "WRX", "acme", 1.0f);
        temp.write("KXMaps/" + name, bytes);
        std::ofstream(deviceFolder / "maps" / name, std::ios::binary) << bytes;
    }
    WriteSettings("[Manage]\nMapsLocation=" + maps.string() + "\n");
    StartSimulator({});
    Start();
    ShowMaps(9);
    ASSERT_EQ(List()->GetItemCount(), 3);
    const auto deviceName = [&](long row) { return std::string(DeviceList()->RowFileName(row)); };
    ExpectMapsReadApart("at the opening width");
    ExpectReadApart(List(), deviceName, "device list at the opening width");
    SaveScreenshot("late_differing_names_read_apart");
    for (int width : {298, 210}) {
        Maps()->SetColumnWidth(0, width);
        ListEvent(Maps(), wxEVT_LIST_COL_END_DRAG, 0);
        List()->SetColumnWidth(0, width);
        ColumnEvent(wxEVT_LIST_COL_END_DRAG, 0);
        ASSERT_TRUE(WaitForQuietLoop());
        ExpectMapsReadApart("at " + std::to_string(Maps()->GetColumnWidth(0)) + " px");
        ExpectReadApart(List(), deviceName, "device list at " + std::to_string(List()->GetColumnWidth(0)) + " px");
    }
    // A cut name shows whole as the tip of its row, in both lists.
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(TipOver(List(), row), deviceName(row));
        EXPECT_EQ(TipOver(Maps(), MapRow(deviceName(row))), deviceName(row));
    }
}

TEST_F(MapSectionTest, ListsTheFolderFiltersItAndDescribesMapsPacksAndDeviceMaps) {
    fs::create_directories(deviceFolder / "maps");
    {
        const std::string bytes = MapBytes("On the device", "BRZ", "acme", 4.0f, "Held by the Kestrix");
        std::ofstream(deviceFolder / "maps" / "Device.ptm", std::ios::binary) << bytes;
    }
    StartSimulator({"--seed", "sample"});
    Start();
    ShowMaps(6);

    EXPECT_EQ(Maps()->GetColumnCount(), 3);
    EXPECT_EQ(Cells(1), (std::map<std::string, std::string>{{"Bundle.ptp", ""},
                                                              {"Café.ptm", "STI"},
                                                              {"Eco.ptm", "WRX"},
                                                              {"Stage1.ptm", "WRX"},
                                                              {"Sti.PTM", "STI"},
                                                              {"broken.ptm", ""}}));
    for (const auto& [name, date] : Cells(2))
        EXPECT_FALSE(date.empty()) << name;
    // Sorted by file name, bytes compared: upper case first.
    EXPECT_EQ(Maps()->GetItemText(0).utf8_string(), "Bundle.ptp");
    EXPECT_EQ(Maps()->GetItemText(5).utf8_string(), "broken.ptm");
    std::multiset<std::string> vehicles;
    for (unsigned i = 1; i < Vehicles()->GetCount(); ++i)
        vehicles.insert(Vehicles()->GetString(i).utf8_string());
    EXPECT_EQ(Vehicles()->GetString(0), "All Vehicles");
    EXPECT_EQ(vehicles, (std::multiset<std::string>{"", "STI", "WRX"}));

    // Vehicle, then search on top; a new vehicle drops the search.
    ChooseVehicle("WRX");
    EXPECT_EQ(Maps()->GetItemCount(), 2);
    Search()->SetValue("STAGE");
    ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == 1; }));
    EXPECT_EQ(Maps()->GetItemText(0), "Stage1.ptm");
    ChooseVehicle("All Vehicles");
    EXPECT_EQ(Search()->GetValue(), "");
    EXPECT_EQ(Maps()->GetItemCount(), 6);
    Search()->SetValue("caf");
    ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == 1; }));
    EXPECT_EQ(Maps()->GetItemText(0), wxString::FromUTF8("Café.ptm"));
    Search()->SetValue("");
    ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == 6; }));

    // A map, then a pack.
    const DetailsPane& pane = page->MapDetailsPane();
    Select(Maps(), {MapRow("Stage1.ptm")});
    ASSERT_TRUE(WaitForPane(pane, "Stage 1 WRX"));
    EXPECT_EQ(pane.infoLabel->GetLabel(), "WRX");
    EXPECT_EQ(pane.detailsText->GetValue(), "Vendor: acme \nRevision: v2.00 \nDescription: Pump fuel");
    EXPECT_TRUE(pane.detailsText->IsShown());
    Select(Maps(), {MapRow("Bundle.ptp")});
    ASSERT_TRUE(WaitForPane(pane, "Map Pack Includes:"));
    EXPECT_EQ(pane.detailsText->GetValue(), "a.ptm\nb.ptm\n");
    Select(Maps(), {MapRow("Eco.ptm"), MapRow("Sti.PTM")});
    ASSERT_TRUE(WaitForPane(pane, "2 files selected"));
    EXPECT_FALSE(pane.detailsText->IsShown());
    Select(Maps(), {MapRow("Stage1.ptm")});
    ASSERT_TRUE(WaitForPane(pane, "Stage 1 WRX"));

    // A device map: its header from the device on first selection.
    long deviceRow = -1;
    for (long row = 0; row < List()->GetItemCount(); ++row)
        if (List()->GetItemText(row) == "Device.ptm")
            deviceRow = row;
    ASSERT_GE(deviceRow, 0);
    Select(List(), {deviceRow});
    const DetailsPane& devicePane = page->DeviceDetailsPane();
    ASSERT_TRUE(WaitForPane(devicePane, "On the device"));
    EXPECT_EQ(devicePane.infoLabel->GetLabel(), "BRZ");
    EXPECT_EQ(devicePane.detailsText->GetValue(), "Vendor: acme \nRevision: v4.00 \nDescription: Held by the Kestrix");
    // At the width the section opens with the name column keeps its own width, and the
    // Date column shows its dates whole.
    EXPECT_GE(Maps()->GetColumnWidth(0), 220);
    const int date = Maps()->GetColumnCount() - 1;
    ASSERT_EQ(Maps()->GetColumnName(date), "Date");
    EXPECT_LE(Maps()->GetTextExtent(Maps()->GetItemText(0, date)).x + 8, Maps()->GetColumnWidth(date))
        << Maps()->GetItemText(0, date);
    SaveScreenshot("manage_page_both_sections");

    // A device file that is no map: its name and size, no details text.
    ChooseFilter("All files");
    long logRow = -1;
    for (long row = 0; row < List()->GetItemCount(); ++row)
        if (List()->GetItemText(row) == "2026-03-07_track_session.csv")
            logRow = row;
    ASSERT_GE(logRow, 0);
    Select(List(), {logRow});
    ASSERT_TRUE(WaitForPane(devicePane, "2026-03-07_track_session.csv"));
    EXPECT_EQ(devicePane.infoLabel->GetLabel(), "Size: 3604480 bytes");
    EXPECT_FALSE(devicePane.detailsText->IsShown());
}

TEST_F(MapSectionTest, RefreshRereadsAChangedMapAndDeleteAsksFirst) {
    Start(false);
    ShowMaps(6);
    temp.write("KXMaps/Eco.ptm", MapBytes("Economy", "GT86", "acme", 1.0f));
    fs::remove(maps / "broken.ptm");
    // The reload takes the catalog over and hands the same one back: the entries stay
    // where they were, none copied on the window's thread.
    const MapEntry* entriesBefore = page->MapCatalogShown().entries.data();
    Click(ID_MANAGE_REFRESH_MAPS);
    ASSERT_TRUE(WaitForMaps(5));
    EXPECT_EQ(page->MapCatalogShown().entries.data(), entriesBefore) << "the catalog was copied";
    EXPECT_EQ(Cells(1)["Eco.ptm"], "GT86");
    EXPECT_NE(Vehicles()->FindString("GT86"), wxNOT_FOUND);

    PagePromptScript prompts;
    prompts->answers = {wxID_NO, wxID_YES};
    Select(Maps(), {MapRow("Eco.ptm"), MapRow("Stage1.ptm")});
    ListEvent(Maps(), wxEVT_LIST_KEY_DOWN, -1, WXK_DELETE);
    EXPECT_TRUE(fs::exists(maps / "Eco.ptm"));
    ListEvent(Maps(), wxEVT_LIST_KEY_DOWN, -1, WXK_BACK);
    ASSERT_EQ(prompts->asked.size(), 2u);
    EXPECT_EQ(prompts->asked[1].caption, "Confirm Map Delete");
    EXPECT_EQ(prompts->asked[1].message, "Are you sure you want to remove these 2 files from your computer?");
    EXPECT_FALSE(fs::exists(maps / "Eco.ptm"));
    EXPECT_FALSE(fs::exists(maps / "Stage1.ptm"));
    ASSERT_TRUE(WaitForMaps(3));
    EXPECT_EQ(MapRow("Eco.ptm"), -1);
}

TEST_F(MapSectionTest, SendsSelectedMapsAndDragsOutOfBothLists) {
    StartSimulator({"--seed", "sample"});
    Start();
    ShowMaps(6);
    std::vector<std::vector<std::string>> sent;
    page->Bind(EVT_MANAGE_COPY_FILES_FROM_PC, [&](wxCommandEvent& e) {
        if (auto list = UiEventPathList(e))
            sent.push_back(*list);  // routing only: the send itself has its own test
    });
    Select(Maps(), {MapRow("Stage1.ptm"), MapRow("Café.ptm")});
    Click(ID_MANAGE_UPLOAD_MAPS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::string>{(maps / "josé" / "Café.ptm").string(), (maps / "Stage1.ptm").string()}));

    // A filter that puts another map on the selected row number drops the selection, so
    // the send cannot take a map the user did not choose.
    Select(Maps(), {MapRow("Bundle.ptp")});
    ASSERT_EQ(MapRow("Bundle.ptp"), 0);
    Search()->SetValue("caf");
    ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == 1; }));
    Click(ID_MANAGE_UPLOAD_MAPS);
    EXPECT_EQ(sent.size(), 1u);
    Search()->SetValue("");
    ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == 6; }));
    Select(Maps(), {MapRow("Stage1.ptm"), MapRow("Café.ptm")});

    std::vector<std::vector<std::string>> dragged;
    SetFileDrag([&](wxWindow*, const std::vector<std::string>& paths) { dragged.push_back(paths); });
    ListEvent(Maps(), wxEVT_LIST_BEGIN_DRAG);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0], sent[0]);

    // A device file is copied to the PC first, then dragged; no drop on the list meanwhile.
    ChooseFilter("All files");
    long row = -1;
    for (long r = 0; r < List()->GetItemCount(); ++r)
        if (List()->GetItemText(r) == "2026-03-07_track_session.csv")
            row = r;
    ASSERT_GE(row, 0);
    Select(List(), {row});
    SetFileDrag([&](wxWindow* source, const std::vector<std::string>& paths) {
        EXPECT_FALSE(source->GetDropTarget());
        dragged.push_back(paths);
    });
    ListEvent(List(), wxEVT_LIST_BEGIN_DRAG);
    ASSERT_TRUE(PumpUntil([&] { return dragged.size() == 2; }));
    ASSERT_EQ(dragged[1].size(), 1u);
    EXPECT_EQ(TempDir::read(dragged[1][0]), TempDir::read(deviceFolder / "datalog" / "2026-03-07_track_session.csv"));
    EXPECT_TRUE(List()->GetDropTarget());
}

// Send selected, end to end: the map reaches the simulated device and its list.
TEST_F(MapSectionTest, SendSelectedPutsTheMapOnTheDevice) {
    StartSimulator({"--seed", "maps:2"});
    Start();
    ShowMaps(6);
    PagePromptScript prompts;
    prompts->answers = {wxID_YES};
    Select(Maps(), {MapRow("Stage1.ptm")});
    Click(ID_MANAGE_UPLOAD_MAPS);
    ASSERT_TRUE(PumpUntil([&] { return !prompts->asked.empty(); }));
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].message, "Are you sure you want to copy these 1 file(s) to the Kestrix?");
    ASSERT_TRUE(WaitForFill(2));
    EXPECT_EQ(TempDir::read(deviceFolder / "maps" / "Stage1.ptm"), TempDir::read(maps / "Stage1.ptm"));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"Customer_map_0001.ptm", "Customer_map_0002.ptm", "Stage1.ptm"}));
}

TEST_F(MapSectionTest, ColumnsFromTheMenuAndSortKeepingTheSelection) {
    Start(false);
    ShowMaps(6);
    // Without stored widths a vehicle such as the simulated device's shows whole.
    const auto vehicleFits = [&] {
        return Maps()->GetTextExtent("Sim Roadster 2.0T").x + 8 <= Maps()->GetColumnWidth(1);
    };
    EXPECT_TRUE(vehicleFits()) << Maps()->GetColumnWidth(1);
    // Path on: second column; a click on Path sorts by folder.
    Maps()->ColumnMenu()->Check(6150, true);
    Maps()->RunMenuCommand(6150);
    ASSERT_EQ(Maps()->GetColumnCount(), 4);
    EXPECT_EQ(Maps()->GetColumnName(1), "Path");
    EXPECT_TRUE(ReadConfigBool("/Manage/MapSearchColPath", false));

    Select(Maps(), {MapRow("Stage1.ptm")});
    ListEvent(Maps(), wxEVT_LIST_COL_CLICK, 3);  // Date: newest first
    EXPECT_EQ(Maps()->SortColumn(), 3);
    EXPECT_FALSE(Maps()->SortReverse());
    ListEvent(Maps(), wxEVT_LIST_COL_CLICK, 3);
    EXPECT_TRUE(Maps()->SortReverse());
    ListEvent(Maps(), wxEVT_LIST_COL_CLICK, 1);
    EXPECT_FALSE(Maps()->SortReverse());
    EXPECT_EQ(Maps()->RowEntry(0)->folder, maps.string());
    const auto selected = Maps()->SelectedRows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(Maps()->RowEntry(selected[0])->fileName, "Stage1.ptm") << "the selection follows the map";

    // A column's new width is kept with the sort.
    Maps()->SetColumnWidth(1, 333);
    ListEvent(Maps(), wxEVT_LIST_COL_END_DRAG, 1);
    ASSERT_TRUE(PumpUntil([] { return ReadConfigInt("/Manage/MapSearchColPathSize", 0) == 333; }));
    EXPECT_EQ(ReadConfigInt("/Manage/MapSearchColSort", -1), 1);

    Maps()->RunMenuCommand(ID_MAP_LIST_RESET_COLUMNS);
    EXPECT_EQ(Maps()->GetColumnCount(), 3);
    EXPECT_EQ(Maps()->GetColumnName(1), "Vehicle");
    EXPECT_TRUE(vehicleFits());
    EXPECT_FALSE(Maps()->ColumnMenu()->IsChecked(6150));
    EXPECT_EQ(Maps()->GetItemText(0), "Bundle.ptp");
}

TEST_F(MapSectionTest, FolderFieldBrowseAndUnpackReloadTheList) {
    Start(false);
    PagePromptScript prompts;
    // Hidden section: the map commands do nothing.
    for (int id : {ID_MANAGE_REFRESH_MAPS, ID_MANAGE_BROWSE, ID_MANAGE_UNPACK, ID_MANAGE_DELETE_MAPS})
        Click(id);
    EXPECT_TRUE(prompts->asked.empty());
    EXPECT_FALSE(page->IsMapReloadRunning());
    ShowMaps(6);

    // Typing stores the text and asks for a rebuild; Enter drops one trailing separator
    // and reloads.
    auto* folder = dynamic_cast<wxTextCtrl*>(page->FindWindow(ID_MANAGE_FOLDER_TEXT));
    folder->SetValue(wxString::FromUTF8((maps / "josé").string() + "/"));
    EXPECT_EQ(ReadConfigInt("/Globals/ResetInternalMapList", 0), 1);
    EXPECT_EQ(Maps()->GetItemCount(), 6) << "typing alone starts no reload";
    wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_MANAGE_FOLDER_TEXT);
    enter.SetEventObject(folder);
    folder->GetEventHandler()->ProcessEvent(enter);
    ASSERT_TRUE(WaitForMaps(1));
    EXPECT_EQ(ReadConfigString("/Manage/MapsLocation", "").utf8_string(), (maps / "josé").string());
    EXPECT_EQ(folder->GetValue().utf8_string(), (maps / "josé").string());
    EXPECT_FALSE(ConfigHasEntry("/Globals/ResetInternalMapList"));

    // Browse: a folder that is gone is refused; a real one is stored and listed.
    prompts->folders = {(maps / "gone").string(), maps.string()};
    prompts->answers = {wxID_OK};
    Click(ID_MANAGE_BROWSE);
    EXPECT_EQ(prompts->asked.back().message, "Folder doesn't exist: " + (maps / "gone").string());
    EXPECT_EQ(ReadConfigString("/Manage/MapsLocation", "").utf8_string(), (maps / "josé").string());
    Click(ID_MANAGE_BROWSE);
    ASSERT_TRUE(WaitForMaps(6));
    EXPECT_EQ(folder->GetValue().utf8_string(), maps.string());

    // Leaving the page halves the window; coming back doubles it and, with the folder
    // edited meanwhile, reloads.
    const int width = frame->GetClientSize().GetWidth();
    frame->SelectPage(1);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize().GetWidth() == width / 2; }));
    folder->SetValue(wxString::FromUTF8((maps / "josé").string()));
    frame->SelectPage(0);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize().GetWidth() == width; }));
    ASSERT_TRUE(WaitForMaps(1));
    folder->SetValue(wxString::FromUTF8(maps.string()));
    Click(ID_MANAGE_REFRESH_MAPS);
    ASSERT_TRUE(WaitForMaps(6));

    // Unpack: only the packs among the selection, into a folder named after the pack.
    Select(Maps(), {MapRow("Bundle.ptp"), MapRow("Eco.ptm")});
    Click(ID_MANAGE_UNPACK);
    ASSERT_TRUE(WaitForMaps(8));
    EXPECT_TRUE(fs::exists(maps / "Bundle" / "a.ptm"));
    EXPECT_NE(MapRow("b.ptm"), -1);

    // No folder at all: the reload asks for one; cancelled, it lists nothing.
    folder->SetValue("");
    prompts->folders = {""};
    Click(ID_MANAGE_REFRESH_MAPS);
    EXPECT_EQ(prompts->asked.back().message, "Please choose the folder where you store your map files:");
    ASSERT_TRUE(WaitForMaps(0));
}

// The Unpack command on packs that hold packs named to lead out of the map folder, one
// and two levels down: those whose name gives no folder name are reported as failed,
// those whose folder would be a link as folders that cannot be made, and nothing in
// the home changes but the storage folders of the packs that held them.
TEST_F(MapSectionTest, UnpackWritesNothingOutsideTheMapFolder) {
    const HostilePackHome home(temp.path() / "home");
    temp.write("home/KXMaps/level1.ptp", HostilePackHome::Pack(HostilePackHome::InnerPacks(), 1));
    temp.write("home/KXMaps/level2.ptp", HostilePackHome::Pack(HostilePackHome::InnerPacks(), 2));
    WriteSettings("[Manage]\nMapsLocation=" + home.maps.string() + "\n");
    Start(false);
    page->OnPageCommand();
    ASSERT_TRUE(PumpUntil([&] {
        return !page->IsMapReloadRunning() && !frame->IsBusy() && MapRow("level1.ptp") >= 0 &&
               MapRow("level2.ptp") >= 0;
    }));
    const HostilePackHome::State before = home.Snapshot();

    PagePromptScript prompts;
    std::vector<std::string> folderBoxes, failed;
    for (int level = 0; level < 2; ++level) {
        for (const auto& inner : HostilePackHome::InnerPacks()) {
            if (HostilePackHome::NamesNoFolder(inner))
                failed.push_back(inner);
            else
                folderBoxes.push_back("Unable to create map pack storage folder. Make sure you have the privileges "
                                      "in your map folder. Map folder: " +
                                      (home.maps / inner.substr(0, inner.size() - 4)).string());
        }
    }
    prompts->answers.assign(folderBoxes.size() + 1, wxID_OK);
    Select(Maps(), {MapRow("level1.ptp"), MapRow("level2.ptp")});
    Click(ID_MANAGE_UNPACK);
    ASSERT_TRUE(PumpUntil([&] { return !page->IsMapReloadRunning() && !frame->IsBusy() && MapRow("mid.ptp") >= 0; }));

    EXPECT_EQ(HostilePackHome::Changes(before, home.Snapshot(), {"KXMaps/level1/", "KXMaps/level2/", "KXMaps/mid/"}),
              std::vector<std::string>{});
    EXPECT_EQ(kxtest::TempDir::read(home.home / ".bashrc"), "the user's shell settings");
    EXPECT_EQ(kxtest::TempDir::read(home.maps / "Stage1.ptm"), "the user's map");
    for (const auto& inner : HostilePackHome::InnerPacks()) {
        EXPECT_TRUE(fs::is_regular_file(home.maps / "level1" / inner)) << inner;
        EXPECT_TRUE(fs::is_regular_file(home.maps / "mid" / inner)) << inner;
    }
    std::string failures = "The following files failed to unpack:\n";
    for (const auto& name : failed)
        failures += name + "\n";
    std::vector<std::string> shown;
    for (const auto& q : prompts->asked)
        shown.push_back(q.message);
    ASSERT_EQ(shown.size(), folderBoxes.size() + 1);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.end() - 1), folderBoxes);
    // The failed packs, then why each failed.
    EXPECT_EQ(shown.back().rfind(failures + "Please try again.\n\nLeft out of the map packs:\n", 0), 0u)
        << shown.back();
    for (const auto& name : failed)
        EXPECT_NE(shown.back().find(name + ": no folder can be named after this pack"), std::string::npos) << name;
}

// Packs whose entries are named to climb out through ".." cut short by a NUL (one to
// four levels, in every place a name comes from), with control bytes or through links:
// through the Unpack command, nothing around the map folder changes, each pack's good
// file is unpacked, and one box names every entry left out.
TEST_F(MapSectionTest, UnpackRefusesNamesThatLeadOutAndSaysWhich) {
    const fs::path root = temp.path() / "x";
    const HostilePackHome home(root / "y/home");
    const auto packs = HostilePackHome::NamePacks();
    for (const auto& pack : packs)
        temp.write("x/y/home/KXMaps/" + pack.file, pack.bytes);
    WriteSettings("[Manage]\nMapsLocation=" + home.maps.string() + "\n");
    Start(false);
    page->OnPageCommand();
    ASSERT_TRUE(PumpUntil([&] {
        return !page->IsMapReloadRunning() && !frame->IsBusy() && MapRow(packs.back().file) >= 0;
    }));
    const HostilePackHome::State before = HostilePackHome::Snapshot(root);

    // Two halves, each within the lines one box lists.
    std::vector<std::string> allowed;
    const std::size_t half = packs.size() / 2;
    ASSERT_LE(half + 1, manage::kMaxProblemLines);
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, half}, {half, packs.size()}}) {
        auto owned = std::make_unique<ShootingPrompts>();
        ShootingPrompts* shooting = owned.get();
        PagePromptScript prompts(std::move(owned));
        if (from == 0) {
            shooting->shootCaption = "Kestrix Manager Error";
            shooting->shotName = "unpack_refused_entries";
        }
        prompts->answers = {wxID_OK};
        std::vector<long> rows;
        for (std::size_t i = from; i < to; ++i)
            rows.push_back(MapRow(packs[i].file));
        Select(Maps(), rows);
        Click(ID_MANAGE_UNPACK);
        ASSERT_TRUE(PumpUntil([&] {
            return !page->IsUnpackRunning() && !page->IsMapReloadRunning() && !frame->IsBusy() &&
                   prompts->asked.size() == 1u;
        }, std::chrono::seconds(20)));
        // The reload after it has handed its list over (it clears the selection).
        ASSERT_TRUE(PumpUntil([&] {
            long unpacked = 0;
            for (long row = 0; row < Maps()->GetItemCount(); ++row)
                unpacked += Maps()->RowEntry(row)->fileName == "ok.ptm" ? 1 : 0;
            return unpacked == static_cast<long>(to);
        }));
        const std::string& box = prompts->asked[0].message;
        EXPECT_EQ(prompts->asked[0].caption, "Kestrix Manager Error");
        EXPECT_EQ(box.rfind("Left out of the map packs:\n", 0), 0u) << box;
        for (std::size_t i = from; i < to; ++i) {
            EXPECT_NE(box.find(packs[i].file + ": " + packs[i].shown + ": "), std::string::npos) << box;
            const std::string storage = packs[i].file.substr(0, packs[i].file.size() - 4);
            EXPECT_EQ(TempDir::read(home.maps / storage / "ok.ptm"), "ok") << storage;
            allowed.push_back("y/home/KXMaps/" + storage + "/");
        }
        if (from == 0) {
            EXPECT_EQ(shooting->shots.size(), 1u);
        }
    }
    EXPECT_EQ(HostilePackHome::Changes(before, HostilePackHome::Snapshot(root), allowed), std::vector<std::string>{});
    EXPECT_EQ(TempDir::read(home.home / ".bashrc"), "the user's shell settings");
}

// A pack of more names than the details pane shows: the pane holds the first of them in
// the pack's order and a line that counts the rest, as many lines for a pack three times
// that size as for one just past it, so the text the GUI thread lays out does not grow
// with the pack.
TEST_F(MapSectionTest, LargePackDetailsShowTheFirstNamesAndCountTheRest) {
    const std::size_t shown = manage::kPackContentsShown;
    // Only the names are read: one byte stands for each map.
    const auto pack = [](std::size_t entries) {
        sim::MapPackWriter writer;
        for (std::size_t i = 0; i < entries; ++i)
            writer.File("m/" + std::to_string(i) + ".ptm", "x");
        return writer.Finish();
    };
    temp.write("KXMaps/Large.ptp", pack(3 * shown));
    temp.write("KXMaps/JustPast.ptp", pack(shown + 1));
    temp.write("KXMaps/Full.ptp", pack(shown));
    Start(false);
    ShowMaps(9);
    std::string firstNames;
    for (std::size_t i = 0; i < shown; ++i)
        firstNames += "m/" + std::to_string(i) + ".ptm\n";
    const DetailsPane& pane = page->MapDetailsPane();
    const struct {
        const char* pack;
        std::string text;
    } cases[] = {
        {"Large.ptp", firstNames + "... and " + std::to_string(2 * shown) + " more\n"},
        {"JustPast.ptp", firstNames + "... and 1 more\n"},
        {"Full.ptp", firstNames},
    };
    for (const auto& c : cases) {
        Select(Maps(), {MapRow(c.pack)});
        ASSERT_TRUE(PumpUntil([&] {
            return !page->IsMapDetailsPending() && !page->IsPackContentsLoading() &&
                   pane.nameLabel->GetLabel() == "Map Pack Includes:";
        })) << c.pack;
        const std::string text = pane.detailsText->GetValue().utf8_string();
        // The count of lines first: a pack shown whole would print its every name.
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(c.text.begin(), c.text.end(), '\n'))
            << c.pack;
        EXPECT_EQ(text, c.text) << c.pack;
    }
}

// A pack holding a regular entry named as a long-name record, and a long name that names
// an earlier file again: the details list each name once, and the unpack writes the
// same names, the first entry of a name holding its file and the later one named as
// left out.
TEST_F(MapSectionTest, PackDetailsAndUnpackAgreeOnEachName) {
    temp.write("KXMaps/longlink.ptp", sim::MapPackWriter()
                                          .File("map1.ptm", "GOOD MAP")
                                          .File("@LongLink", std::string("map1.ptm\0", 9))
                                          .File("evil.ptm", "EVIL")
                                          .LongName("map1.ptm")
                                          .File("short.ptm", "LATER")
                                          .Finish());
    Start(false);
    ShowMaps(7);
    const DetailsPane& pane = page->MapDetailsPane();
    Select(Maps(), {MapRow("longlink.ptp")});
    ASSERT_TRUE(WaitForPane(pane, "Map Pack Includes:"));
    EXPECT_EQ(pane.detailsText->GetValue().utf8_string(), "map1.ptm\n@LongLink\nevil.ptm\n");

    PagePromptScript prompts;
    prompts->answers = {wxID_OK};
    Click(ID_MANAGE_UNPACK);
    ASSERT_TRUE(PumpUntil([&] {
        return !page->IsUnpackRunning() && !page->IsMapReloadRunning() && !frame->IsBusy() &&
               prompts->asked.size() == 1u;
    }));
    EXPECT_EQ(prompts->asked[0].message,
              "Left out of the map packs:\nlonglink.ptp: map1.ptm: an earlier entry of this name is kept");
    std::set<std::string> unpacked;
    for (const auto& item : fs::directory_iterator(maps / "longlink"))
        unpacked.insert(item.path().filename().string());
    EXPECT_EQ(unpacked, (std::set<std::string>{"map1.ptm", "@LongLink", "evil.ptm"}));
    EXPECT_EQ(TempDir::read(maps / "longlink/map1.ptm"), "GOOD MAP");
    EXPECT_EQ(TempDir::read(maps / "longlink/evil.ptm"), "EVIL");
}

// A pack that cannot be read and one that is cut short: the box names each and why,
// and the pack that wrote nothing leaves no folder behind.
TEST_F(MapSectionTest, UnpackNamesBrokenAndCutPacksAndLeavesNoEmptyFolder) {
    sim::MapPackWriter cut;
    cut.File("first.ptm", "first").File("second.ptm", std::string(3000, 's'));
    temp.write("KXMaps/cut.ptp", cut.Bytes().substr(0, cut.Bytes().size() - 1000));
    temp.write("KXMaps/broken.ptp", std::string(2048, 'x'));
    Start(false);
    ShowMaps(8);
    PagePromptScript prompts;
    prompts->answers = {wxID_OK};
    Select(Maps(), {MapRow("cut.ptp"), MapRow("broken.ptp")});
    Click(ID_MANAGE_UNPACK);
    ASSERT_TRUE(PumpUntil([&] {
        return !page->IsUnpackRunning() && !page->IsMapReloadRunning() && !frame->IsBusy() &&
               prompts->asked.size() == 1u;
    }));
    EXPECT_EQ(prompts->asked[0].message,
              "The following files failed to unpack:\nbroken.ptp\nPlease try again.\n\n"
              "Left out of the map packs:\nbroken.ptp: damaged archive header\n"
              "cut.ptp: second.ptm: the pack ends inside this file\ncut.ptp: the pack is cut short");
    EXPECT_FALSE(fs::exists(maps / "broken"));
    EXPECT_EQ(TempDir::read(maps / "cut/first.ptm"), "first");
    EXPECT_FALSE(fs::exists(maps / "cut/second.ptm"));
}

// Packs in the forms GNU tar reads its own way, unpacked through the Unpack command: the
// box names, pack by pack, each entry left out and each damaged header, and why.
TEST_F(MapSectionTest, UnpackNamesEachEntryLeftOutOfPacksGnuTarReadsItsOwnWay) {
    std::vector<std::string> files, lines;
    for (const auto& form : kxtest::GnuTarForms()) {
        if (form.problems.empty())
            continue;
        const std::string number = std::to_string(files.size());
        files.push_back("form" + std::string(2 - number.size(), '0') + number + ".ptp");
        temp.write("KXMaps/" + files.back(), form.bytes);
        for (const auto& problem : form.problems)
            lines.push_back(files.back() + ": " + problem);
    }
    Start(false);
    page->OnPageCommand();
    ASSERT_TRUE(PumpUntil([&] { return !page->IsMapReloadRunning() && MapRow(files.back()) >= 0; }));
    PagePromptScript prompts;
    prompts->answers = {wxID_OK};
    std::vector<long> rows;
    for (const auto& file : files)
        rows.push_back(MapRow(file));
    Select(Maps(), rows);
    Click(ID_MANAGE_UNPACK);
    ASSERT_TRUE(PumpUntil([&] {
        return !page->IsUnpackRunning() && !page->IsMapReloadRunning() && !frame->IsBusy() &&
               prompts->asked.size() == 1u;
    }));
    EXPECT_EQ(prompts->asked[0].caption, "Kestrix Manager Error");
    std::vector<std::string> shown = LeftOutOfPacks(prompts->asked[0].message);
    std::sort(shown.begin(), shown.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(shown, lines);
}

// A pack of a thousand entries left out, unpacked through the Unpack command: the box
// names the first few and the file that lists them all, which does; the run log keeps
// the box's lines and its last line, not the thousand, as it keeps only its last lines
// from one run to the next.
TEST_F(MapSectionTest, UnpackOfManyEntriesLeftOutNamesTheFileThatListsThemAll) {
    constexpr int kRefused = 1000;
    sim::MapPackWriter links;
    std::vector<std::string> lines;
    for (int i = 0; i < kRefused; ++i) {
        links.Entry("l" + std::to_string(i), '2', "", "ok.ptm");
        lines.push_back("links.ptp: l" + std::to_string(i) + ": links and devices are not unpacked");
    }
    temp.write("KXMaps/links.ptp", links.File("ok.ptm", "ok").Finish());
    Start(false);
    ShowMaps(7);
    auto owned = std::make_unique<ShootingPrompts>();
    owned->shootCaption = "Kestrix Manager Error";
    owned->shotName = "unpack_many_left_out";
    ShootingPrompts* shooting = owned.get();
    PagePromptScript prompts(std::move(owned));
    prompts->answers = {wxID_OK};
    Select(Maps(), {MapRow("links.ptp")});
    // A umask that lets others read what is made: the list is private all the same.
    const mode_t umaskBefore = umask(022);
    Click(ID_MANAGE_UNPACK);
    ASSERT_TRUE(PumpUntil([&] {
        return !page->IsUnpackRunning() && !page->IsMapReloadRunning() && !frame->IsBusy() &&
               prompts->asked.size() == 1u;
    }));
    umask(umaskBefore);
    const std::string& box = prompts->asked[0].message;
    const std::string list = (fs::path(kxm::StorageFolderPath()) / manage::kLeftOutListName).string();
    const std::string more = "... and 985 more; all 1000 are listed in " + list;
    EXPECT_EQ(box.substr(box.rfind('\n') + 1), more);
    EXPECT_EQ(LeftOutOfPacks(box), lines);
    // The list names the entries of the user's packs: only the user reads it, as the run log.
    struct stat listed {};
    ASSERT_EQ(stat(list.c_str(), &listed), 0) << list;
    EXPECT_EQ(listed.st_mode & 07777, 0600u);
    std::string listedLines = TempDir::read(list);
    EXPECT_EQ(std::count(listedLines.begin(), listedLines.end(), '\n'), kRefused);
    EXPECT_NE(listedLines.find(lines.back() + "\n"), std::string::npos);
    EXPECT_EQ(TempDir::read(maps / "links/ok.ptm"), "ok");
    EXPECT_EQ(shooting->shots.size(), 1u);

    const std::string log = TempDir::read(fs::path(kxm::StorageFolderPath()) / kxm::kRunLogFileName);
    std::size_t logged = 0;
    for (std::size_t at = log.find(": links and devices are not unpacked"); at != std::string::npos;
         at = log.find(": links and devices are not unpacked", at + 1))
        ++logged;
    EXPECT_EQ(logged, manage::kMaxProblemLines);
    EXPECT_NE(log.find("KXMPanel_Manage::OnMapSearchUntarMapPack: " + more + "\n"), std::string::npos);
}

// Runs alone, as its measure of the window's answers would count the tests beside it.
class MapSectionAtScale : public MapSectionTest {
protected:
    // Selects the pack and waits until its 10,000 names are shown and the toolkit has
    // laid them out, so that the probe that follows measures the unpack alone.
    void SelectPack(const std::string& name) {
        Select(Maps(), {MapRow(name)});
        ASSERT_TRUE(WaitForPane(page->MapDetailsPane(), "Map Pack Includes:"));
        ASSERT_TRUE(WaitForQuietLoop());
    }
};

// A pack of 10,000 entries unpacks on a worker: the window answers a ping every 100 ms
// throughout (the 100 ms goal of a hold is the benches' to measure), the progress window
// shows the pack and how far it got, and Cancel ends the unpack long before the rest of
// the pack could have been unpacked, leaving whole files only.
TEST_F(MapSectionAtScale, UnpackOfTenThousandEntriesKeepsTheWindowAnsweringAndCancels) {
    sim::MapPackWriter big;
    for (int i = 0; i < 10000; ++i)
        big.File("m/" + std::to_string(i) + ".ptm", std::string(600, static_cast<char>('a' + i % 26)));
    temp.write("KXMaps/big.ptp", big.Finish());
    Start(false);
    ShowMaps(7);
    KXMProgressWindow* window = frame->GetProgressWindow();

    // Cancel once the unpack is well under way.
    {
        ASSERT_NO_FATAL_FAILURE(SelectPack("big.ptp"));
        MainLoopProbe probe;
        Click(ID_MANAGE_UNPACK);
        ASSERT_TRUE(PumpUntil([&] { return window->IsCancelShown() && window->PrimaryGauge()->GetValue() >= 5; },
                              std::chrono::seconds(60)));
        EXPECT_EQ(window->PrimaryLabel()->GetLabel().utf8_string().find("Unpacking big.ptp"), 0u)
            << window->PrimaryLabel()->GetLabel();
        // While it runs; the window's own end of the busy state and the reload that
        // follow belong to every flow alike.
        EXPECT_LT(probe.Longest(), kFaultHold) << "the unpack held the window";
        wxCommandEvent cancel(wxEVT_BUTTON, window->CancelButton()->GetId());
        cancel.SetEventObject(window->CancelButton());
        window->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
        ASSERT_FALSE(window->CancelButton()->IsEnabled());
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(PumpUntil([&] { return !page->IsUnpackRunning(); }, std::chrono::seconds(10)));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kFaultHold);
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !page->IsMapReloadRunning(); },
                              std::chrono::seconds(60)));
        const std::size_t files = CountWholeFiles(maps / "big", 600);
        EXPECT_GT(files, 0u);
        EXPECT_LT(files, 10000u);
        // The reload has handed its list over: the maps unpacked so far are listed.
        ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == static_cast<long>(7 + files); }));
    }

    // The whole pack, the window answering throughout: the unpack, the end of its busy
    // state and the reload that lists the 10,000 maps.
    {
        ASSERT_NO_FATAL_FAILURE(SelectPack("big.ptp"));
        MainLoopProbe probe;
        Click(ID_MANAGE_UNPACK);
        ASSERT_TRUE(PumpUntil([&] { return !page->IsUnpackRunning(); }, std::chrono::seconds(240)));
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !page->IsMapReloadRunning(); },
                              std::chrono::seconds(60)));
        ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemCount() == 7 + 10000; }));
        EXPECT_LT(probe.Longest(), kFaultHold) << "the unpack or the reload after it held the window";
        EXPECT_GT(probe.Answered(), 0);
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(maps / "big/m"))
            files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 10000u);
    }
}

// The user's keys on a desktop: a window manager gives the keyboard to the window.
class MapSectionKeysTest : public MapSectionTest {
protected:
    // Connected to the simulator, its start-up flows over.
    void StartOnDesktop() {
        ASSERT_TRUE(StartWindowManager());
        StartSimulator({"--seed", "sample"});
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitForConnectFlows(frame));
        ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));
    }
    static void Key(int letter) { PressKey(letter, wxMOD_CONTROL); }
    // Whether the window lies wholly in its display's work area.
    bool OnScreen() const {
        const wxRect area = wxDisplay(0u).GetClientArea();
        return area.Contains(frame->GetScreenRect());
    }
};

// While the window is busy (a firmware check the connect started, held by a slow
// server) the page is disabled, and no map command may start anything: not the folder
// chooser, a send, a reload, the section's toggle nor an unpack. The window's own
// shortcuts still work.
TEST_F(MapSectionKeysTest, MapCommandsDoNothingWhileTheWindowIsBusy) {
    ASSERT_NO_FATAL_FAILURE(StartOnDesktop());
    Key('p');
    ASSERT_TRUE(WaitForMaps(6));
    Select(Maps(), {MapRow("Bundle.ptp")});  // as a send or an unpack needs
    PagePromptScript prompts;
    sim::servers::PathFaults slow;
    slow.delayMs = 60000;
    channel->server->setFaults("support/kestrix/KX-XAA-007/version_v3.txt", slow);
    std::vector<std::string> busyTexts;
    frame->Bind(EVT_MAIN_BEGIN_BUSY, [&](wxCommandEvent& e) {
        busyTexts.push_back(e.GetString().utf8_string());
        e.Skip();
    });
    int arrivals = 0;
    frame->Bind(EVT_USB_DEVICE_ARRIVED, [&](wxCommandEvent& e) {
        ++arrivals;
        e.Skip();
    });
    Key('e');  // eject, then connect again once the device is back: the connect starts the check
    ASSERT_TRUE(PumpUntil([&] { return !frame->GetConnection()->isConnected() && !frame->IsBusy(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(PumpUntil([&] { return arrivals > 0; }, std::chrono::seconds(10)));
    Key('e');
    ASSERT_TRUE(PumpUntil(
        [&] {
            return !busyTexts.empty() && busyTexts.back() == "Checking for new firmware for your Kestrix..." &&
                   frame->IsBusy();
        },
        std::chrono::seconds(20)))
        << "busy texts: " << ::testing::PrintToString(busyTexts) << ", busy " << frame->IsBusy();
    ASSERT_FALSE(page->IsEnabled());

    int sends = 0, reloads = 0;
    page->Bind(EVT_MANAGE_COPY_FILES_FROM_PC, [&](wxCommandEvent&) { ++sends; });
    page->Bind(EVT_MANAGE_RELOAD_MAPS, [&](wxCommandEvent& e) {
        ++reloads;
        e.Skip();
    });
    const wxSize size = frame->GetClientSize();
    int menus = 0;
    frame->Bind(wxEVT_MENU, [&menus](wxCommandEvent& e) {
        ++menus;
        e.Skip();
    });
    for (int letter : {'b', 'l', 'r', 'p', 'z'}) {
        const int arrived = menus;
        const auto before = std::chrono::steady_clock::now();
        Key(letter);
        // The key handled: what it would start begins there.
        EXPECT_TRUE(PumpUntil([&] { return menus == arrived + 1; }, std::chrono::seconds(5))) << char(letter);
        const auto held = std::chrono::steady_clock::now() - before;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), 2000) << char(letter);
    }
    // The keys did reach the window, and its own Ctrl+N opens nothing while it is busy;
    // what the keys queued has run.
    Key('n');
    EXPECT_TRUE(PumpUntil([&] { return menus == 6; }, std::chrono::seconds(5))) << menus;
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_TRUE(SeenDialogs().empty());
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(prompts->asked.empty()) << prompts->asked.front().message;
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(page->IsMapReloadRunning());
    EXPECT_TRUE(page->IsMapSectionShown());
    EXPECT_EQ(frame->GetClientSize(), size);

    // Cancelled, the check ends, and the same keys work again.
    ClickOn(frame->GetProgressWindow()->CancelButton());
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, std::chrono::seconds(20)));
    Key('r');
    ASSERT_TRUE(PumpUntil([&] { return reloads == 1; }));
    ASSERT_TRUE(WaitForMaps(6));
}

// The map list with the keyboard, on a desktop: End picks its last map, whose details
// pane then takes height from the list, and the picked row is scrolled back into view;
// while the list holds the keyboard a frame in the selection colour runs inside its
// rows, and Tab on to the next control takes the frame away.
TEST_F(MapSectionKeysTest, TheMapListShowsItHoldsTheKeyboardAndKeepsThePickedRowInView) {
    for (int i = 0; i < 40; ++i)
        temp.write("KXMaps/more/Map_" + std::to_string(100 + i) + ".ptm", MapBytes("More", "WRX", "acme", 1.0f));
    ASSERT_NO_FATAL_FAILURE(StartOnDesktop());
    Key('p');
    ASSERT_TRUE(WaitForMaps(46));
    const DetailsPane& pane = page->MapDetailsPane();
    ASSERT_FALSE(pane.nameLabel->IsShownOnScreen()) << "the pane shows before a pick";
    Maps()->SetFocus();
    wxWindow* rows = ListRowsWindow(Maps());
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == rows || wxWindow::FindFocus() == Maps(); }));
    const int perPage = Maps()->GetCountPerPage();
    ASSERT_LT(perPage, 46) << "the list shows every row: nothing to scroll";

    PressKey(WXK_END, wxMOD_NONE);
    const long last = Maps()->GetItemCount() - 1;
    ASSERT_TRUE(PumpUntil([&] { return Maps()->GetItemState(last, wxLIST_STATE_SELECTED) != 0; }));
    ASSERT_TRUE(PumpUntil([&] { return pane.nameLabel->IsShownOnScreen(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    ASSERT_LT(Maps()->GetCountPerPage(), perPage) << "the pane did not take height from the list";
    EXPECT_TRUE(PumpUntil([&] {
        return last >= Maps()->GetTopItem() && last < Maps()->GetTopItem() + Maps()->GetCountPerPage();
    })) << "row " << last << " picked, rows shown from " << Maps()->GetTopItem();

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // The left edge of the rows, halfway down (a row not picked), on the screen.
    auto framed = [&](const std::string& name, bool expected) {
        wxImage picture;
        const bool seen = PumpUntil(
            [&] {
                const std::string shot = SaveScreenshot(name);
                if (shot.empty() || !picture.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG))
                    return false;
                const wxRect at = rows->GetScreenRect();
                const int y = at.y + at.height / 2;
                const bool marked = picture.GetRed(at.x, y) == mark.Red() && picture.GetGreen(at.x, y) == mark.Green() &&
                                    picture.GetBlue(at.x, y) == mark.Blue();
                return marked == expected;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(picture.IsOk()) << "no screenshot taken";
        return seen;
    };
    EXPECT_TRUE(framed("map_list_holds_the_keyboard", true)) << "no frame while the map list holds the keyboard";
    PressKey(WXK_TAB, wxMOD_NONE);
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() != rows && wxWindow::FindFocus() != Maps(); }));
    EXPECT_TRUE(framed("map_list_without_the_keyboard", false)) << "the frame stayed after Tab";
}

// A reload asked for while one runs (the page asks for one from several places) leaves
// the GUI thread free and follows the running one.
TEST_F(MapSectionTest, AReloadAskedForWhileOneRunsFollowsItWithoutHoldingTheWindow) {
    fs::create_directories(temp.path() / "empty");
    WriteSettings("[Manage]\nMapsLocation=" + (temp.path() / "empty").string() + "\n");
    Start(false);
    int runs = 0;
    frame->Bind(EVT_MAIN_BEGIN_BUSY, [&](wxCommandEvent& e) {
        runs += e.GetString() == "Loading map details, this may take a few seconds...";
        e.Skip();
    });
    page->OnPageCommand();
    // A folder without maps holds the reload for a second, to say so.
    ASSERT_TRUE(PumpUntil([&] { return page->IsMapReloadRunning(); }));
    const auto before = std::chrono::steady_clock::now();
    SendUiEvent(page, EVT_MANAGE_RELOAD_MAPS, wxEmptyString, -1);
    const auto held = std::chrono::steady_clock::now() - before;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), 500);
    ASSERT_TRUE(PumpUntil([&] { return runs == 2 && !page->IsMapReloadRunning() && !frame->IsBusy(); },
                          std::chrono::seconds(10)));
}

// "Search for maps >>" on a window almost as wide as the screen: the window grows to
// the work area's edge, not past it, and goes back to its width when the section goes,
// also while other pages are shown.
TEST_F(MapSectionKeysTest, SearchForMapsKeepsAWideWindowOnTheScreen) {
    ASSERT_NO_FATAL_FAILURE(StartOnDesktop());
    const wxRect area = wxDisplay(0u).GetClientArea();
    frame->SetClientSize(area.width - 180, 600);
    frame->Move(area.x + 60, area.y + 20);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize().x == area.width - 180 && OnScreen(); }));
    const int width = frame->GetClientSize().x;

    Key('p');
    ASSERT_TRUE(WaitForMaps(6));
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize().x > width; }))
        << "client " << frame->GetClientSize().x << " of " << width << ", outer " << frame->GetRect().width
        << ", area " << area.width << ", maximized " << frame->IsMaximized();
    EXPECT_TRUE(PumpUntil([&] { return OnScreen(); })) << frame->GetScreenRect().x << "+" << frame->GetScreenRect().width;
    SaveScreenshot("manage_map_section_on_a_wide_window");

    Key('u');  // another page: the window's width without the section
    ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPageIndex() == 1; }));
    EXPECT_TRUE(PumpUntil([&] { return frame->GetClientSize().x == width; })) << frame->GetClientSize().x;
    Key('g');
    ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPageIndex() == 0 && frame->GetClientSize().x > width; }));
    EXPECT_TRUE(PumpUntil([&] { return OnScreen(); })) << frame->GetScreenRect().x << "+" << frame->GetScreenRect().width;
    Key('p');
    EXPECT_TRUE(PumpUntil([&] { return !page->IsMapSectionShown() && frame->GetClientSize().x == width; }))
        << frame->GetClientSize().x;
}

// A pack whose read does not end until the test lets it: a pipe stands in the pack's
// place, and a read waits in its open until the pack's bytes are written into the pipe.
// A window that read the pack itself would wait there too: the bytes then come after
// 20 seconds all the same, so such a fault fails the test instead of hanging it.
class HeldPack {
public:
    HeldPack(fs::path path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
        fs::remove(path_);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~HeldPack() {
        Release();
        thread_.join();
    }
    bool Made() const { return made_; }
    void Release() { released_ = true; }

private:
    void Run() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!released_ && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Without a reader the pipe cannot be opened for writing: none may come.
        int fd = -1;
        while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < limit + std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        ssize_t written = ::write(fd, bytes_.data(), bytes_.size());
        (void)written;
        ::close(fd);
    }

    fs::path path_;
    std::string bytes_;
    bool made_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// A selected pack is read on a worker: while the read waits the window goes on, says
// "Loading...", and shows the details of whatever is selected next; only the newest
// selection's details show, the read that a newer one overtook is dropped, and a pack
// asked for behind a running read is shown once that read ends.
TEST_F(MapSectionTest, APackIsReadOnAWorkerAndTheNewestSelectionIsShown) {
    temp.write("KXMaps/packs/Second.ptp", PackBytes({"c.ptm"}));
    Start(false);
    ShowMaps(7);
    const DetailsPane& pane = page->MapDetailsPane();
    const fs::path bundle = maps / "packs" / "Bundle.ptp";
    const std::string bundleBytes = PackBytes({"a.ptm", "b.ptm"});

    // A map selected while the pack is read: the map's details stay.
    {
        HeldPack held(bundle, bundleBytes);
        ASSERT_TRUE(held.Made());
        Select(Maps(), {MapRow("Bundle.ptp")});
        ASSERT_TRUE(WaitForPane(pane, "Loading..."));
        EXPECT_TRUE(page->IsPackContentsLoading());
        Select(Maps(), {MapRow("Stage1.ptm")});
        ASSERT_TRUE(WaitForPane(pane, "Stage 1 WRX"));
        held.Release();
        ASSERT_TRUE(PumpUntil([&] { return !page->IsPackContentsLoading(); }));
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_EQ(pane.nameLabel->GetLabel(), "Stage 1 WRX");
        EXPECT_EQ(pane.detailsText->GetValue(), "Vendor: acme \nRevision: v2.00 \nDescription: Pump fuel");
    }

    // Another pack selected while the first is read: the other's names once both ends.
    {
        HeldPack held(bundle, bundleBytes);
        Select(Maps(), {MapRow("Bundle.ptp")});
        ASSERT_TRUE(WaitForPane(pane, "Loading..."));
        Select(Maps(), {MapRow("Second.ptp")});
        ASSERT_TRUE(PumpUntil([&] { return !page->IsMapDetailsPending(); }));
        EXPECT_EQ(pane.nameLabel->GetLabel(), "Loading...");
        held.Release();
        ASSERT_TRUE(PumpUntil([&] { return !page->IsPackContentsLoading(); }));
        ASSERT_TRUE(WaitForQuietLoop());
        EXPECT_EQ(pane.nameLabel->GetLabel(), "Map Pack Includes:");
        EXPECT_EQ(pane.detailsText->GetValue(), "c.ptm\n");
    }

    // The pack itself again, once it can be read.
    fs::remove(bundle);
    temp.write("KXMaps/packs/Bundle.ptp", bundleBytes);
    Select(Maps(), {MapRow("Bundle.ptp")});
    EXPECT_TRUE(PumpUntil([&] { return pane.detailsText->GetValue() == "a.ptm\nb.ptm\n"; }))
        << pane.detailsText->GetValue();
    EXPECT_EQ(pane.nameLabel->GetLabel(), "Map Pack Includes:");
}

// At the window's first size with the section shown, the sample maps' names are told
// apart: a name too long for the Filename column shows its beginning and its end around
// an ellipsis, and whole as the tip of its row; a row whose name fits shows it whole and
// keeps the list's own tip. The status bar says what the firmware check found, whole.
TEST_F(MapSectionTest, SampleMapNamesAreToldApartAtTheFirstSize) {
    const fs::path samples = temp.path() / "samples";
    for (const auto& f : sim::SampleMapFiles(3, sim::SampleVehicle().id, sim::SampleVehicle().name))
        temp.write("samples/" + f.name, std::string(f.bytes.begin(), f.bytes.end()));
    WriteSettings("[Manage]\nMapsLocation=" + samples.string() + "\n");
    PagePromptScript prompts;
    prompts->pendingOps.push_back({false, false, false});  // the firmware offered: not now
    StartSimulator({"--seed", "sample", "--set", "firmware=v1.2.0.0"});
    Start();
    ASSERT_TRUE(PumpUntil([&] { return frame->GetRememberedStatusText().StartsWith("KX firmware "); },
                          std::chrono::seconds(20)));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, std::chrono::seconds(20)));
    ShowMaps(4);

    wxWindow* rows = ListRowsWindow(Maps());
    ASSERT_NE(rows, Maps());
    auto tipOver = [&](long row) { return TipOver(Maps(), row); };
    std::set<std::string> shown;
    const int room = Maps()->GetColumnWidth(0) - 8 - 16 - 5;
    for (long row = 0; row < Maps()->GetItemCount(); ++row) {
        const wxString name = Maps()->RowName(row);
        const wxString text = Maps()->GetItemText(row);
        shown.insert(text.utf8_string());
        EXPECT_LE(Maps()->GetTextExtent(text).x, room) << text;
        if (text == name) {
            // The rows hold no tip of their own: the list's shows.
            EXPECT_EQ(tipOver(row), "") << name;
            EXPECT_EQ(Maps()->GetToolTipText(), "Drag maps to transfer to Kestrix");
            continue;
        }
        // Cut in the middle: the number and the extension stay.
        EXPECT_TRUE(text.Contains(wxString::FromUTF8("\xE2\x80\xA6"))) << text;
        EXPECT_TRUE(text.EndsWith(name.Right(5))) << text;
        EXPECT_EQ(tipOver(row), name.utf8_string());
    }
    EXPECT_EQ(shown.size(), 4u) << ::testing::PrintToString(shown);
    frame->GetStatusBar()->Update();
    EXPECT_FALSE(frame->GetStatusBar()->GetField(0).IsEllipsized()) << frame->GetRememberedStatusText();
    SaveScreenshot("manage_page_sample_maps");
}

}  // namespace KXMPanel_Manage_Maps_guitest
