#include "kestrix_manager/KXMSessionEnd.h"

#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/toplevel.h>

namespace {

using namespace std::chrono_literals;

class SessionEndTest : public kxtest::GuiTest {
protected:
    wxFrame* frame = nullptr;
    bool closed = false;
    void SetUp() override {
        GuiTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager");
        frame->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            EXPECT_FALSE(event.CanVeto());
            closed = true;
            frame->Destroy();
        });
        frame->Show();
    }
};

TEST_F(SessionEndTest, ClosesTheMainWindowAtOnceWhenNoDialogIsOpen) {
    KXMSessionEnd end(frame);
    end.Request();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(SessionEndTest, CancelsAnOpenDialogFirstAndClosesAfterItReturned) {
    KXMSessionEnd end(frame);
    bool closedWhileDialogOpen = true;
    int result = 0;
    AnswerModalLater(wxID_OK, 20s);  // shown for real; the request must end it long before
    wxTheApp->CallAfter([&] {
        EXPECT_EQ(end.OpenModalCount(), 1u);
        end.Request();
    });
    {
        wxDialog dialog(frame, wxID_ANY, "Kestrix Manager");
        result = dialog.ShowModal();
        closedWhileDialogOpen = closed;
    }
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(closedWhileDialogOpen);
    EXPECT_TRUE(PumpUntil([&] { return closed; }, 2s));
    EXPECT_EQ(end.OpenModalCount(), 0u);
}

} // namespace
