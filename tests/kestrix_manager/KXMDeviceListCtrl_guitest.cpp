// The device file list makes the texts of the rows it shows, when it shows them: a fill,
// a sort and a scroll over 100,000 files ask for a few screenfuls of texts, not for every
// row's, and each text is the entry's (its name shown safely, its type, its size).
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/manage/DeviceListing.h"
#include "kestrix_manager/manage/ManageReport.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <memory>
#include <string>

namespace {

using DeviceListCtrlTest = kxtest::GuiTest;

// The list, counting the cell texts the toolkit asks it for.
class CountingList : public KXMDeviceListCtrl {
public:
    using KXMDeviceListCtrl::KXMDeviceListCtrl;
    mutable size_t asked = 0;

protected:
    wxString OnGetItemText(long item, long column) const override {
        ++asked;
        return KXMDeviceListCtrl::OnGetItemText(item, column);
    }
};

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
    EXPECT_LE(askedFor([&] { list->SetRows(listing, all.rows); }), screenfuls);
    ASSERT_EQ(list->GetItemCount(), 100000);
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

} // namespace
