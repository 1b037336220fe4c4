// The program's message box: a long text has its lines broken so the box fits the work
// area of its display, no character of the text is lost (a word wider than the box breaks
// inside itself, lines taller than the screen scroll), and its message stays the text as
// written; Escape and the close button give the box's negative answer.
#include "kestrix_manager/ShowMessageDialog.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <functional>
#include <string>
#include <vector>

namespace kxtest {
namespace {

class MessageBoxTest : public GuiTest {
protected:
    // The window the boxes belong to; under a window manager, the active one, as the
    // window a user works in is.
    wxFrame* Owner(bool active = false) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(20, 20), wxSize(500, 400));
        frame->Show();
        EXPECT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen() && (!active || frame->IsActive()); }));
        return frame;
    }
};

// The static texts inside a window, at any depth, in order.
void CollectLabels(wxWindow* window, std::vector<wxStaticText*>& out) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            out.push_back(label);
        CollectLabels(child, out);
    }
}

wxString WithoutBlanks(wxString text) {
    text.Replace("\n", "");
    text.Replace(" ", "");
    return text;
}

TEST_F(MessageBoxTest, ALongTextIsWrappedToFitTheWorkArea) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(20, 20), wxSize(500, 400));
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    const wxString text =
        "Unable to decompress file: 'a_rather_long_datalog_name_from_the_device_2026-12-15_engine_run_07.csv.gz'\n"
        "An error was encountered while decompressing the file, and the file was saved as it was received from the "
        "Kestrix. You may be able to restore blocks of the file with a tool such as 7-Zip, which can also show what "
        "partially recovered data is available.";
    // The box shows for real; once it is up it is measured and photographed, then closed.
    wxSize boxSize;
    wxString shownText;
    std::string shot;
    AnswerModalShown(wxID_OK, [&](wxDialog* box) {
        boxSize = box->GetSize();
        for (wxWindow* child : box->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                shownText += (shownText.empty() ? "" : "\n") + label->GetLabel();
        shot = SaveScreenshot("message_box_wrapped");
    });
    EXPECT_EQ(ShowMessageDialog(frame, text, "File Transformation Problem", wxOK | wxICON_WARNING), wxID_OK);
    DropModalAnswers();
    ASSERT_GE(SeenDialogs().size(), 1u);
    for (const auto& seen : SeenDialogs())
        EXPECT_EQ(seen.message, text);
    const wxRect area = wxDisplay(0u).GetClientArea();
    ASSERT_GT(boxSize.x, 0);
    EXPECT_LE(boxSize.x, area.width * 3 / 4) << boxSize.x << " of " << area.width;
    EXPECT_LE(boxSize.y, area.height);
    EXPECT_GT(shownText.Freq('\n'), text.Freq('\n'));  // broken into more lines than written
    // Every word is there; only spaces became line feeds.
    wxString words = shownText;
    words.Replace("\n", " ");
    wxString expected = text;
    expected.Replace("\n", " ");
    EXPECT_EQ(words, expected);
    EXPECT_FALSE(shot.empty());
}

// A word wider than the box (a folder name of 182 characters without a space, a
// device name longer still) breaks inside itself: every character is shown, in order,
// within a box that fits the work area; lines taller than the work area scroll inside
// the box.
TEST_F(MessageBoxTest, ALongWordOrATallTextShowsEveryCharacterWithinTheWorkArea) {
    wxFrame* frame = Owner();
    const std::string folder = "/home/driver/" + std::string(182, 'x') + "_folder_for_the_saved_logs";
    const std::string tallLines = [] {
        std::string text;
        for (int i = 0; i < 120; ++i)
            text += "datalog_" + std::to_string(i) + ".csv differs in size\n";
        return text + "The files were kept.";
    }();
    struct Case {
        const char* name;
        std::string text;
        bool scrolls;
    };
    const Case cases[] = {
        {"long_path_error_box", "Could not save " + folder + "/run_07.csv: Permission denied.\nThe file was skipped.",
         false},
        {"long_word_box", std::string(1000, 'k'), false},
        {"tall_text_box", tallLines, true},
    };
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString text = wxString::FromUTF8(c.text);
        wxRect box;
        wxString shown;
        std::vector<std::string> outside;
        bool scrolled = false;
        std::string shot;
        AnswerModalShown(wxID_OK, [&](wxDialog* dialog) {
            box = dialog->GetScreenRect();
            const wxRect inside(dialog->ClientToScreen(wxPoint(0, 0)), dialog->GetClientSize());
            std::vector<wxStaticText*> labels;
            CollectLabels(dialog, labels);
            for (wxStaticText* label : labels) {
                shown += label->GetLabelText() + "\n";
                // A label in a scrolling pane is within the pane's width; any other within
                // the box, and as large as its text needs.
                wxWindow* holder = label->GetParent();
                scrolled = scrolled || holder != dialog;
                const wxRect room = holder == dialog ? inside : holder->GetScreenRect();
                const wxRect at = label->GetScreenRect();
                if (at.GetLeft() < room.GetLeft() || at.GetRight() > room.GetRight() ||
                    (holder == dialog && (at.GetTop() < room.GetTop() || at.GetBottom() > room.GetBottom())) ||
                    at.width < label->GetBestSize().x)
                    outside.push_back(label->GetLabelText().utf8_string().substr(0, 40));
            }
            shot = SaveScreenshot(c.name);
        });
        EXPECT_EQ(ShowMessageDialog(frame, text, "File Transfer Error", wxOK | wxICON_ERROR), wxID_OK);
        EXPECT_TRUE(area.Contains(box)) << box.x << "," << box.y << " " << box.width << "x" << box.height;
        EXPECT_TRUE(outside.empty()) << outside.size() << " line(s) cut off, first: " << outside.front();
        EXPECT_EQ(WithoutBlanks(shown), WithoutBlanks(text));
        EXPECT_EQ(scrolled, c.scrolls);
        EXPECT_FALSE(shot.empty());
        DropModalAnswers();
    }
}

// Escape and the window manager's close request answer No, or Cancel where there is one;
// a box with OK alone ends as OK. Real keys and a real close request, under a window
// manager that gives the box the keyboard.
TEST_F(MessageBoxTest, EscapeAndTheCloseButtonGiveTheNegativeAnswer) {
    ASSERT_TRUE(StartWindowManager());
    wxFrame* frame = Owner(true);
    struct Case {
        long style;
        int answer;
    };
    const Case cases[] = {
        {wxYES_NO | wxICON_QUESTION, wxID_NO},
        {wxYES_NO | wxICON_EXCLAMATION | wxNO_DEFAULT, wxID_NO},
        {wxYES | wxNO | wxCANCEL | wxICON_QUESTION, wxID_CANCEL},
        {wxOK | wxCANCEL | wxICON_INFORMATION, wxID_CANCEL},
        {wxOK | wxICON_ERROR, wxID_OK},
    };
    const std::pair<const char*, std::function<void(wxDialog*)>> users[] = {
        {"Escape", [](wxDialog*) { PressKey(WXK_ESCAPE, wxMOD_NONE); }},
        {"close button", [](wxDialog* box) { EXPECT_TRUE(CloseWindowTitled(box->GetTitle())); }},
    };
    for (const auto& c : cases)
        for (const auto& [how, user] : users) {
            SCOPED_TRACE(std::string(how) + ", style " + std::to_string(c.style));
            AnswerModalByUser(user);
            EXPECT_EQ(ShowMessageDialog(frame, "Delete this file?", "Confirm File Delete", c.style), c.answer);
        }
}

} // namespace
} // namespace kxtest
