#include "kestrix_manager/KXMSessionEnd.h"

#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/toplevel.h>

namespace {

using namespace std::chrono_literals;

// A main window whose close handler asks as the program's does.
class SessionEndTest : public kxtest::GuiTest {
protected:
    wxFrame* frame = nullptr;
    std::unique_ptr<KXMSessionEnd> end;
    bool destroyed = false;
    void SetUp() override {
        GuiTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager");
        end = std::make_unique<KXMSessionEnd>(frame);
        frame->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            EXPECT_FALSE(event.CanVeto());
            if (!end->ReadyToClose())
                return;
            destroyed = true;
            frame->Destroy();
        });
        frame->Show();
    }
    void TearDown() override {
        GuiTest::TearDown();
        end.reset();
    }
};

TEST_F(SessionEndTest, ClosesTheMainWindowAtOnceWhenNoDialogIsOpen) {
    end->Request();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(SessionEndTest, CancelsAnOpenDialogFirstAndClosesAfterItReturned) {
    bool destroyedWhileDialogOpen = true;
    int result = 0;
    AnswerModalLater(wxID_OK, 20s);  // shown for real; the request must end it long before
    wxTheApp->CallAfter([&] {
        EXPECT_EQ(KXMSessionEnd::OpenModalCount(), 1u);
        end->Request();
    });
    {
        wxDialog dialog(frame, wxID_ANY, "Kestrix Manager");
        result = dialog.ShowModal();
        destroyedWhileDialogOpen = destroyed;
    }
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(destroyedWhileDialogOpen);
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 2s));
    EXPECT_EQ(KXMSessionEnd::OpenModalCount(), 0u);
}

// Between the close and the window's destruction at the next idle time (which a
// dialog's own loop would bring), a dialog asked for answers Cancel without showing.
TEST_F(SessionEndTest, ADialogAskedForOnceTheWindowIsClosingAnswersCancelWithoutShowing) {
    end->Request();
    ASSERT_TRUE(destroyed);
    ASSERT_TRUE(end->IsEnding());
    wxDialog dialog(nullptr, wxID_ANY, "Kestrix Manager");
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(SeenDialogs().empty()) << "it showed";
}

} // namespace
