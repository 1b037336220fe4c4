// The main window at its least size shows every page whole, and the device list's
// Filename column takes the width a wider window gives it.
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "tests/kestrix_manager/KxsimWindowFixture.h"

#include <wx/listctrl.h>
#include <wx/statbox.h>

#include <functional>

namespace kxtest {
namespace {

class FrameLayoutTest : public KxsimWindowTest {
protected:
    void StartWithoutDevice() {
        frame = new KXMFrame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        ASSERT_EQ(frame->GetPages().size(), 3u);
        ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy() && !frame->IsConnectRunning(); }, std::chrono::seconds(20)));
    }
    // The shown controls of a page that lie outside its area, by label or class.
    static std::vector<std::string> Outside(wxWindow* page) {
        std::vector<std::string> out;
        const wxRect area = page->GetScreenRect();
        std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
            for (wxWindow* child : w->GetChildren()) {
                if (!child->IsShown() || child->IsTopLevel())
                    continue;
                const wxRect r = child->GetScreenRect();
                // A group box's frame is drawn inside its allocation, which GTK reports
                // reaching past it: its controls are what must show.
                if (r.width > 0 && r.height > 0 && !area.Contains(r) && !dynamic_cast<wxStaticBox*>(child))
                    out.push_back((child->GetLabel().empty() ? wxString(child->GetClassInfo()->GetClassName())
                                                             : child->GetLabel())
                                      .utf8_string() +
                                  " " + std::to_string(r.y + r.height) + ">" + std::to_string(area.y + area.height) +
                                  " " + std::to_string(r.x + r.width) + ">" + std::to_string(area.x + area.width));
                walk(child);
            }
        };
        walk(page);
        return out;
    }
};

TEST_F(FrameLayoutTest, AtItsLeastSizeEveryPageShowsWhole) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutDevice());
    frame->SetClientSize(wxSize(100, 100));  // as small as the user can drag it
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }))
        << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    for (int index = 0; index < 3; ++index) {
        frame->SelectPage(index);
        ASSERT_TRUE(PumpUntil([&] { return frame->GetCurrentPage()->IsShownOnScreen(); }));
        Pump(std::chrono::milliseconds(100));
        EXPECT_TRUE(Outside(frame->GetCurrentPage()).empty())
            << "page " << index << ": " << ::testing::PrintToString(Outside(frame->GetCurrentPage()));
        EXPECT_FALSE(SaveScreenshot("least_size_page_" + std::to_string(index)).empty());
    }
}

TEST_F(FrameLayoutTest, TheFilenameColumnTakesTheSpareWidth) {
    ASSERT_NO_FATAL_FAILURE(StartWithoutDevice());
    frame->SelectPage(0);
    auto* list = dynamic_cast<wxListCtrl*>(frame->GetPages()[0]->FindWindow(ID_MANAGE_DEVICE_LIST));
    ASSERT_TRUE(list);
    const wxSize client = frame->GetClientSize();
    const int name = list->GetColumnWidth(0);
    frame->SetClientSize(client.x + 300, client.y);
    ASSERT_TRUE(PumpUntil([&] { return list->GetColumnWidth(0) >= name + 250; }))
        << name << " -> " << list->GetColumnWidth(0);
    const int columns = list->GetColumnWidth(0) + list->GetColumnWidth(1) + list->GetColumnWidth(2);
    EXPECT_LE(columns, list->GetClientSize().x);
    // Narrower again, it goes back to its own width, not below.
    frame->SetClientSize(client);
    EXPECT_TRUE(PumpUntil([&] { return list->GetColumnWidth(0) == std::max(name, list->GetColumnWidth(0)) &&
                                       list->GetColumnWidth(0) < name + 250; }))
        << list->GetColumnWidth(0);
}

} // namespace
} // namespace kxtest
