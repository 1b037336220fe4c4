// The device file list makes the texts of the rows it shows, when it shows them: a fill,
// a sort and a scroll over 100,000 files ask for a few screenfuls of texts, not for every
// row's, a fill keeps no text of its own for each row, and each text is the entry's (its
// name shown safely, its type, its size). A typed character goes to the next name that
// starts with it in either list, from the names held, making the texts of no more rows.
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMMapListCtrl.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/manage/DeviceListing.h"
#include "kestrix_manager/manage/ManageReport.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using DeviceListCtrlTest = kxtest::GuiTest;

// A list, counting the cell texts the toolkit asks it for.
template <class List>
class Counting : public List {
public:
    using List::List;
    mutable size_t asked = 0;

protected:
    wxString OnGetItemText(long item, long column) const override {
        ++asked;
        return List::OnGetItemText(item, column);
    }
};
using CountingList = Counting<KXMDeviceListCtrl>;
using CountingMapList = Counting<KXMMapListCtrl>;

TEST_F(DeviceListCtrlTest, TextsAreMadeForTheRowsShownOnly) {
    auto listing = std::make_shared<DeviceListing>();
    listing->entries.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        MapEntry e("log_" + std::to_string(i) + ".log", i % 4 ? "datalog" : "maps");
        e.size = i * 7;
        listing->entries.push_back(std::move(e));
    }
    listing->entries[99999].fileName = "bad\xFF\x1B.log";
    PrepareDeviceListing(*listing);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "list", wxDefaultPosition, wxSize(500, 400));
    auto* list = new CountingList(frame, wxID_ANY);
    for (const char* column : {"Filename", "Type", "Size"})
        list->AppendColumn(column);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));

    // Texts asked for while the list takes a change and is drawn.
    auto askedFor = [&](const std::function<void()>& change) {
        list->asked = 0;
        change();
        list->Update();
        EXPECT_TRUE(WaitForQuietLoop());
        return list->asked;
    };
    const size_t screenfuls = 3 * 3 * static_cast<size_t>(list->GetCountPerPage() + 2);
    const DeviceRows all = BuildDeviceRows(listing->filterSlots, "All files", listing->orders[kDeviceColumnFilename][0]);
    // The fill keeps the rows' indices it is given, and no text of a row: a text made for
    // every row would keep at least a string (32 bytes) for each of its three cells.
    size_t keptByTheFill = 0;
    EXPECT_LE(askedFor([&] {
                  std::vector<uint32_t> rows = all.rows;
                  const size_t before = kxtest::HeapInUseBytes();
                  list->SetRows(listing, std::move(rows));
                  const size_t after = kxtest::HeapInUseBytes();
                  keptByTheFill = after > before ? after - before : 0;
              }),
              screenfuls);
    ASSERT_EQ(list->GetItemCount(), 100000);
    EXPECT_LT(keptByTheFill, 16u * 100000) << "the fill kept " << keptByTheFill / 100000 << " bytes a row";
    EXPECT_LE(askedFor([&] { list->ReorderRows(listing->orders[kDeviceColumnSize][1]); }), screenfuls);
    EXPECT_LE(askedFor([&] { list->EnsureVisible(60000); }), screenfuls);
    EXPECT_GT(list->asked, 0u);  // the rows scrolled to were drawn

    // By size, largest first: the odd name is row 0, shown escaped.
    for (long row : {0L, 60000L}) {
        const MapEntry& entry = listing->entries[static_cast<size_t>(list->EntryIndex(row))];
        for (int column : {kDeviceColumnFilename, kDeviceColumnType, kDeviceColumnSize})
            EXPECT_EQ(list->GetItemText(row, column).utf8_string(), DeviceCellText(entry, column))
                << "row " << row << " column " << column;
    }
    EXPECT_EQ(list->GetItemText(0, kDeviceColumnFilename), "bad\\xFF\\x1B.log");
    EXPECT_EQ(list->GetItemText(0, kDeviceColumnType), "Datalog");
    EXPECT_EQ(list->GetItemText(0, kDeviceColumnSize), "683.6 KB");
}

// Two lists, each with a current row and no selection, the keyboard in the first: the
// one that holds the keyboard shows it, on the screen, and the other does not; the
// keyboard moved to the second takes the showing with it.
TEST_F(DeviceListCtrlTest, TheListThatHoldsTheKeyboardShowsIt) {
    ASSERT_TRUE(StartWindowManager());
    auto listing = std::make_shared<DeviceListing>();
    for (int i = 0; i < 8; ++i)
        listing->entries.emplace_back("log_" + std::to_string(i) + ".log", "datalog");
    PrepareDeviceListing(*listing);
    const DeviceRows all = BuildDeviceRows(listing->filterSlots, "All files", listing->orders[kDeviceColumnFilename][0]);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "lists", wxPoint(0, 0), wxSize(640, 300));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    KXMDeviceListCtrl* lists[2];
    for (auto*& list : lists) {
        list = new KXMDeviceListCtrl(frame, wxID_ANY);
        for (const char* column : {"Filename", "Type", "Size"})
            list->AppendColumn(column);
        list->SetRows(listing, all.rows);
        list->SetItemState(2, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        sizer->Add(list, 1, wxEXPAND | wxALL, 8);
    }
    frame->SetSizer(sizer);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);

    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // Whether the left edge of the list's rows, below its last row, is in the mark's
    // colour on the screen.
    auto marked = [&](const wxImage& picture, KXMDeviceListCtrl* list) {
        const wxRect rows = ListRowsWindow(list)->GetScreenRect();
        const int x = rows.x;
        const int y = rows.y + rows.height - 10;
        return picture.GetRed(x, y) == mark.Red() && picture.GetGreen(x, y) == mark.Green() &&
               picture.GetBlue(x, y) == mark.Blue();
    };
    for (int holder : {0, 1}) {
        lists[holder]->SetFocus();
        ASSERT_TRUE(PumpUntil([&] {
            const wxWindow* focus = wxWindow::FindFocus();
            return focus == lists[holder] || focus == ListRowsWindow(lists[holder]);
        })) << holder;
        wxImage picture;
        std::string shot;
        // The X server draws in its own time: pictures are taken until one shows it.
        const bool shown = PumpUntil([&] {
            shot = SaveScreenshot("device_lists_keyboard_in_" + std::to_string(holder));
            return !shot.empty() && picture.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG) &&
                   marked(picture, lists[holder]) && !marked(picture, lists[1 - holder]);
        }, std::chrono::seconds(10));
        ASSERT_TRUE(picture.IsOk()) << "no screenshot taken";
        EXPECT_TRUE(shown) << shot << ": the keyboard is in list " << holder << "; marked: "
                           << marked(picture, lists[0]) << ", " << marked(picture, lists[1]);
    }
    frame->Destroy();
}

// 20,000 names, sorted as both lists sort them: two that start with "b" in either case,
// the rest with "log_"; none with "z".
std::vector<std::string> TypeAheadNames() {
    std::vector<std::string> names = {"Beta_1.ptm", "beta_2.ptm"};
    for (int i = 0; i < 19998; ++i)
        names.push_back("log_" + std::to_string(100000 + i) + ".ptm");
    return names;
}

// Typed by real keys into a list that holds the keyboard, from its first row selected: each
// character selects the next name that starts with it, letter case aside, around the
// end; one no name starts with changes nothing. The texts asked for meanwhile are a few
// screenfuls', not every row's (the toolkit's own search makes each row's text).
void TypeInto(wxListCtrl* list, const size_t& asked, const std::function<std::string()>& selectedName) {
    ASSERT_TRUE(kxtest::GuiTest::StartWindowManager());
    auto* frame = dynamic_cast<wxFrame*>(list->GetParent());
    ASSERT_TRUE(frame);
    frame->Show();
    ASSERT_TRUE(kxtest::GuiTest::PumpUntil([&] { return frame->IsActive(); }));
    list->SetFocus();
    ASSERT_TRUE(kxtest::GuiTest::PumpUntil([&] {
        const wxWindow* focus = wxWindow::FindFocus();
        return focus == list || focus == ListRowsWindow(list);
    }));
    const size_t screenfuls = 3 * 3 * static_cast<size_t>(list->GetCountPerPage() + 2);
    struct Case {
        std::vector<int> keys;
        const char* selected;
    } cases[] = {
        {{'b'}, "beta_2.ptm"},
        {{'b'}, "Beta_1.ptm"},  // around the end
        {{'l'}, "log_100000.ptm"},
        {{'l'}, "log_100001.ptm"},
        // No name starts with "z" or a digit: the key after it finds the next name from
        // where the selection was.
        {{'z', 'l'}, "log_100002.ptm"},
        {{'1', 'b'}, "Beta_1.ptm"},
    };
    for (const auto& c : cases) {
        const size_t askedBefore = asked;
        for (int key : c.keys)
            kxtest::GuiTest::PressKey(key, 0);
        EXPECT_TRUE(kxtest::GuiTest::PumpUntil([&] { return selectedName() == c.selected; }))
            << "typed " << static_cast<char>(c.keys.front()) << ": " << selectedName();
        EXPECT_TRUE(kxtest::GuiTest::WaitForQuietLoop());
        EXPECT_LE(asked - askedBefore, screenfuls) << "typed " << static_cast<char>(c.keys.front());
    }
}

TEST_F(DeviceListCtrlTest, ATypedCharacterGoesToTheNextNameStartingWithItFromTheNamesHeld) {
    auto listing = std::make_shared<DeviceListing>();
    for (const std::string& name : TypeAheadNames())
        listing->entries.emplace_back(name, "maps");
    PrepareDeviceListing(*listing);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "device list", wxPoint(0, 0), wxSize(500, 400));
    auto* list = new CountingList(frame, wxID_ANY);
    for (const char* column : {"Filename", "Type", "Size"})
        list->AppendColumn(column);
    list->SetRows(listing, BuildDeviceRows(listing->filterSlots, "All files", listing->orders[0][0]).rows);
    list->SelectOnlyRow(0);
    list->SetItemState(0, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    TypeInto(list, list->asked, [&] {
        const long row = list->FirstSelectedRow();
        return list->SelectedCount() == 1 ? std::string(listing->entries[list->EntryIndex(row)].fileName) : "";
    });
    frame->Destroy();
}

TEST_F(DeviceListCtrlTest, ATypedCharacterGoesToTheNextMapStartingWithItFromTheNamesHeld) {
    std::vector<MapEntry> entries;
    for (const std::string& name : TypeAheadNames())
        entries.emplace_back(name, "/maps");
    std::vector<unsigned> shown(entries.size());
    for (unsigned i = 0; i < shown.size(); ++i)
        shown[i] = i;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "map list", wxPoint(0, 0), wxSize(500, 400));
    auto* list = new CountingMapList(frame, &entries);
    list->SetShownMaps(&shown);
    list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    TypeInto(list, list->asked, [&] {
        const std::vector<long> rows = list->SelectedRows();
        return rows.size() == 1 ? list->RowName(rows[0]).utf8_string() : std::string();
    });
    frame->Destroy();
}

} // namespace
