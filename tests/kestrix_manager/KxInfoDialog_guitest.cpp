/*
 * Exercises KxInfoDialog in a real GUI session: the text it shows, its buttons and window flags,
 * how Copy and Ctrl+C fill the clipboard, and when an extra button's action runs. The first three
 * tests drive a RecordingDialog, whose EndModal only records the code, so the dialog stays up
 * after a button press. Helpers read and seed the system clipboard and send a button event
 * straight to a button's handler. Each test shows the dialog, waits for it to be on screen, then
 * destroys it itself; the last test runs the real dialog modally with a simulated user click.
 */
#include "kestrix_manager/KxInfoDialog.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

namespace {

// The text uses \r\n line ends, and the copy checks compare against the UTF-8 conversion of this
// whole string, so those line ends must reach the clipboard unchanged.
const std::string kText = "Part number: KX-US-ABC-001-0\r\nSerial: ABC0100042\r\nFirmware: v1.5.0.0-12000";

// Records how the dialog would end instead of ending a modal loop.
class RecordingDialog : public KxInfoDialog {
public:
    using KxInfoDialog::KxInfoDialog;
    int ended = -1;
    // Because EndModal only records the code, the modeless dialog stays open after a button press
    // and later checks can still read its controls; ended stays -1 if nothing ended it.
    void EndModal(int code) override { ended = code; }
};

// Returns an empty string when the clipboard can't be opened or holds no text, so a failed read
// shows up as a mismatch rather than a crash.
wxString ClipboardText() {
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data))
            text = data.GetText();
        wxTheClipboard->Close();
    }
    return text;
}

// Seeding a known value lets a test tell a fresh copy from stale clipboard content.
void SetClipboard(const wxString& text) {
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
}

void Click(wxButton* button) {
    // Sending the event straight to the button's handler bypasses the mouse, so the result does
    // not depend on window placement or focus.
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
}

class InfoDialog : public kxtest::GuiTest {};

TEST_F(InfoDialog, ShowsTheTextWithOkAndCopyOnly) {
    auto* dialog = new RecordingDialog(nullptr, "Kestrix Info", kText, nullptr);
    dialog->Show();
    // The assert stops the test if the dialog never reaches the screen, before any of its controls
    // are queried.
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
    EXPECT_EQ(dialog->GetTitle(), "Kestrix Info");
    EXPECT_NE(dialog->InfoControl()->GetValue().Find("Serial: ABC0100042"), wxNOT_FOUND);
    EXPECT_FALSE(dialog->InfoControl()->IsEditable());
    EXPECT_EQ(dialog->ExtraButton(), nullptr);
    EXPECT_EQ(dialog->CopyButton()->GetLabel(), "&Copy");
    EXPECT_EQ(dialog->GetAffirmativeId(), wxID_OK);
    // The affirmative and escape ids are both wxID_OK, so Return and Escape end the dialog the
    // same way.
    EXPECT_EQ(dialog->GetEscapeId(), wxID_OK);
    EXPECT_FALSE(dialog->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(dialog->HasFlag(wxCLOSE_BOX));
    dialog->Destroy();
}

TEST_F(InfoDialog, CopyTakesTheWholeTextOrTheSelection) {
    auto* dialog = new RecordingDialog(nullptr, "Kestrix Info", kText, nullptr);
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));

    SetClipboard("before");
    // Characters 0 to 4 select "Part", the start of kText, which is exactly what the button should
    // copy.
    dialog->InfoControl()->SetSelection(0, 4);
    Click(dialog->CopyButton());
    EXPECT_EQ(ClipboardText(), "Part");
    EXPECT_EQ(dialog->CopyButton()->GetLabel(), "&Copy");

    // Ctrl+C copies the whole text whatever the selection.
    wxCommandEvent copy(wxEVT_MENU, wxID_COPY);
    // The wxID_COPY menu event is the accelerator path: unlike the button, it ignores the
    // selection still set above, and it changes the button label to "&Copied." where the click
    // left it as "&Copy".
    dialog->GetEventHandler()->ProcessEvent(copy);
    EXPECT_EQ(ClipboardText(), wxString::FromUTF8(kText));
    EXPECT_EQ(dialog->CopyButton()->GetLabel(), "&Copied.");

    SetClipboard("before");
    // An empty selection at (0,0) makes the button copy the whole text.
    dialog->InfoControl()->SetSelection(0, 0);
    Click(dialog->CopyButton());
    EXPECT_EQ(ClipboardText(), wxString::FromUTF8(kText));
    dialog->Destroy();
}

TEST_F(InfoDialog, CtrlCFromTheKeyboardCopiesTheWholeText) {
    auto* dialog = new RecordingDialog(nullptr, "Kestrix Info", kText, nullptr);
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
    SetClipboard("before");
    dialog->InfoControl()->SetFocus();
    dialog->InfoControl()->SetSelection(0, 4);
    wxUIActionSimulator keys;
    const wxRect r = dialog->InfoControl()->GetScreenRect();
    keys.MouseMove(r.x + 10, r.y + 10);
    // The pause lets the pointer move settle before the key goes out.
    Pump(std::chrono::milliseconds(200));
    keys.Char('c', wxMOD_CONTROL);
    // Waits up to three seconds for the clipboard to change, because the simulated key is
    // delivered asynchronously.
    ASSERT_TRUE(PumpUntil([&] { return ClipboardText() != "before"; }, std::chrono::seconds(3)));
    EXPECT_EQ(ClipboardText(), wxString::FromUTF8(kText));
    EXPECT_EQ(dialog->CopyButton()->GetLabel(), "&Copied.");
    dialog->Destroy();
}

// A click of the extra button ends the dialog with the button's id; its action runs once
// the dialog is off the screen, before ShowModal returns, so that what it starts is under
// way before the window takes another key or click.
TEST_F(InfoDialog, ExtraButtonEndsTheDialogAndItsActionRunsOnceItHasEnded) {
    ASSERT_TRUE(StartWindowManager());
    int runs = 0;
    // It starts true so the final check fails if the action never runs.
    bool shownAtAction = true;
    // Declared before extra so the action's lambda can capture it by reference; it is assigned
    // once the dialog exists.
    KxInfoDialog* dialog = nullptr;
    KxInfoDialogButton extra{"&Get Diagnostic File", "Retrieves ...", [&] {
                                 ++runs;
                                 shownAtAction = dialog->IsShown();
                             }};
    dialog = new KxInfoDialog(nullptr, "Kestrix Info", kText, &extra);
    ASSERT_NE(dialog->ExtraButton(), nullptr);
    EXPECT_EQ(dialog->ExtraButton()->GetLabel(), "&Get Diagnostic File");
    EXPECT_EQ(dialog->ExtraButton()->GetToolTipText(), "Retrieves ...");
    // This callback runs inside ShowModal's loop; runs being 0 there shows the action has not
    // fired before the click.
    AnswerModalByUser([&](wxDialog*) {
        EXPECT_EQ(runs, 0);
        ClickOn(dialog->ExtraButton());
    });
    // ShowModal returns the extra button's id; runs then being 1 and shownAtAction false show the
    // action ran once, after the dialog was hidden.
    EXPECT_EQ(dialog->ShowModal(), dialog->ExtraButton()->GetId());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(shownAtAction);
    dialog->Destroy();
}

} // namespace
