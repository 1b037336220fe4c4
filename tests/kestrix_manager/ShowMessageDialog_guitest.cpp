// The program's message box with a long text: its lines are broken so the box fits the
// work area of its display, no word of the text is lost, and its message stays the
// text as written.
#include "kestrix_manager/ShowMessageDialog.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/stattext.h>

namespace kxtest {
namespace {

class MessageBoxTest : public GuiTest {};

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

} // namespace
} // namespace kxtest
