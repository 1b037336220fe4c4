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
#include <vector>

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

// Dialogs open one over another, kinds in any order: the request ends them one at a
// time, innermost first (the toolkit ends only the loop that runs), each returning
// Cancel to its caller, and the window goes only after the outermost has returned.
struct Nesting {
    const char* name;
    std::vector<int> kinds;  // indices into kDialogKinds, outermost first
};

void PrintTo(const Nesting& nesting, std::ostream* out) { *out << nesting.name; }

const Nesting kNestings[] = {
    {"DialogUnderMessageBox", {0, 1}},
    {"MessageBoxUnderFileChooser", {1, 2}},
    {"FolderChooserUnderDialog", {3, 0}},
    {"DialogUnderTwoMessageBoxes", {0, 1, 1}},
};

class SessionEndWithNestedDialogs : public SessionEndTest, public ::testing::WithParamInterface<Nesting> {};

TEST_P(SessionEndWithNestedDialogs, EndsThemInnermostFirstAndClosesAfterTheOutermostReturned) {
    const std::vector<int>& kinds = GetParam().kinds;
    for (std::size_t i = 0; i < 2 * kinds.size(); ++i)
        AnswerModalLater(wxID_OK, 20s);
    struct Returned {
        std::size_t level;
        int result;
        bool windowDestroyed;
    };
    std::vector<Returned> returned;
    // Each level opens the next from inside its own loop; the innermost asks to end.
    std::function<void(std::size_t)> open = [&](std::size_t level) {
        wxTheApp->CallAfter([&, level] {
            if (level + 1 < kinds.size()) {
                open(level + 1);
                return;
            }
            EXPECT_EQ(end->OpenModalCount(), kinds.size());
            end->Request();
        });
        const int result = kDialogKinds[kinds[level]].show(frame);
        returned.push_back({level, result, destroyed});
    };
    const auto asked = std::chrono::steady_clock::now();
    open(0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    ASSERT_EQ(returned.size(), kinds.size());
    for (std::size_t i = 0; i < returned.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(returned[i].level, kinds.size() - 1 - i);
        EXPECT_EQ(returned[i].result, wxID_CANCEL);
        EXPECT_FALSE(returned[i].windowDestroyed);
    }
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 2s));
    EXPECT_EQ(end->OpenModalCount(), 0u);
    DropModalAnswers();
}

INSTANTIATE_TEST_SUITE_P(Nestings, SessionEndWithNestedDialogs, ::testing::ValuesIn(kNestings),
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
