// The program's message box with a long text: its lines are broken so the box fits the
// work area of its display, and no word of the text is lost.
#include "kestrix_manager/ShowMessageDialog.h"
#include "tests/kestrix_manager/ShownMessageBox.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <memory>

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
    // The box the program shows gets the fitted text.
    AnswerModal(wxID_OK);
    EXPECT_EQ(ShowMessageDialog(frame, text, "File Transformation Problem", wxOK | wxICON_WARNING), wxID_OK);
    ASSERT_EQ(SeenDialogs().size(), 1u);
    const wxString fitted = FittedMessageText(frame, text);
    EXPECT_EQ(SeenDialogs()[0].message, fitted);
    // The same box, shown without a modal loop: measured and photographed.
    ShownBox box(frame, fitted, "File Transformation Problem", wxOK | wxICON_WARNING);
    box.Show();
    ASSERT_TRUE(PumpUntil([&] { return box.IsShownOnScreen(); }));
    const std::string shot = SaveScreenshot("message_box_wrapped");
    const wxSize boxSize = box.GetSize();
    wxString shownText;
    for (wxWindow* child : box.GetChildren())
        if (auto* label = wxDynamicCast(child, wxStaticText))
            shownText += (shownText.empty() ? "" : "\n") + label->GetLabel();
    const wxRect area = wxDisplay(0u).GetClientArea();
    ASSERT_GT(boxSize.x, 0);
    EXPECT_LE(boxSize.x, area.width * 3 / 4) << boxSize.x << " of " << area.width;
    EXPECT_LE(boxSize.y, area.height);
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
