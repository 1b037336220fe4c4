#include "kestrix_manager/KXMSessionEnd.h"

#include "kestrix_manager/ShowMessageDialog.h"

#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/toplevel.h>

#include <chrono>
#include <functional>
#include <memory>

namespace KXMSessionEnd_guitest {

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

// Each kind of dialog the program shows: the request ends it (the message box and the
// GTK file and folder choosers run loops the toolkit lists apart from its windows).
struct DialogKind {
    const char* name;
    std::function<int(wxWindow*)> show;
};

void PrintTo(const DialogKind& kind, std::ostream* out) { *out << kind.name; }

const DialogKind kDialogKinds[] = {
    {"Dialog", [](wxWindow* parent) { return wxDialog(parent, wxID_ANY, "Kestrix Manager").ShowModal(); }},
    {"MessageBox",
     [](wxWindow* parent) { return ShowMessageDialog(parent, "Go on?", "Kestrix Manager", wxYES_NO | wxICON_QUESTION); }},
    {"FileChooser", [](wxWindow* parent) { return wxFileDialog(parent, "Choose a file").ShowModal(); }},
    {"FolderChooser", [](wxWindow* parent) { return wxDirDialog(parent, "Choose a folder").ShowModal(); }},
};

class SessionEndWithADialog : public SessionEndTest, public ::testing::WithParamInterface<DialogKind> {};

TEST_P(SessionEndWithADialog, CancelsAnOpenDialogFirstAndClosesAfterItReturned) {
    bool destroyedWhileDialogOpen = true;
    int result = 0;
    // Shown for real (a box passes the modal hook twice); the request must end it long
    // before these would.
    AnswerModalLater(wxID_OK, 20s);
    AnswerModalLater(wxID_OK, 20s);
    wxTheApp->CallAfter([&] {
        EXPECT_EQ(end->OpenModalCount(), 1u);
        end->Request();
    });
    const auto asked = std::chrono::steady_clock::now();
    result = GetParam().show(frame);
    destroyedWhileDialogOpen = destroyed;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(destroyedWhileDialogOpen);
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 2s));
    EXPECT_EQ(end->OpenModalCount(), 0u);
    DropModalAnswers();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionEndWithADialog, ::testing::ValuesIn(kDialogKinds),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace KXMSessionEnd_guitest
