// The pending-operations question: which boxes an update-check result offers, and
// what "Proceed" and "Skip All" hand back.
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KxmPendingOpsDialog.h"
#include "tests/kestrix_manager/GtkFocusView.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/uiaction.h>

#include <chrono>

namespace KxmPendingOpsDialog_guitest {

using namespace std::chrono_literals;

class PendingOpsDialogTest : public kxtest::GuiTest {
protected:
    static webapi::UpdateCheckResult Result(bool available, std::vector<std::string> types) {
        webapi::UpdateCheckResult r;
        r.update_available = available;
        r.version = "1.6.0.0";
        int id = 1;
        for (auto& t : types)
            r.pending_operations.push_back({t, id++});
        return r;
    }
    // Runs the dialog modally, shown for real; `during` acts inside its loop and
    // presses the button `button`.
    static int Run(KxmPendingOpsDialog& dialog, int button, const std::function<void()>& during = {}) {
        // If the button press never lands, the modal loop is ended with wxID_ABORT after 20
        // seconds, so a hung dialog fails the test instead of blocking it.
        AnswerModalLater(wxID_ABORT, 20s);  // only if the press below never comes
        // CallAfter queues the work so it runs once ShowModal has entered its event loop; run
        // directly, it would act before the dialog is on screen.
        wxTheApp->CallAfter([&dialog, button, during] {
            if (!PumpUntil([&] { return dialog.IsShownOnScreen(); }))
                ADD_FAILURE() << "dialog not shown";
            if (during)
                during();
            wxCommandEvent press(wxEVT_BUTTON, button);
            // The event object is the dialog's child with that id, as a real click would set it.
            press.SetEventObject(dialog.FindWindow(button));
            dialog.GetEventHandler()->ProcessEvent(press);
        });
        // Returns the dialog's end code: wxID_OK for Proceed, wxID_CANCEL for Skip All, wxID_ABORT
        // if the fallback fired.
        return dialog.ShowModal();
    }
};

TEST_F(PendingOpsDialogTest, BoxesFollowTheOfferAndTheChannel) {
    // Each case pairs the inputs (update offered, operation types, firmware-only channel) with
    // whether the firmware box and the diagnostics box should exist.
    struct Case {
        bool available;
        std::vector<std::string> types;
        bool firmwareOnly;
        bool firmwareBox;
        bool diagnosticsBox;
    };
    // The firmware box follows update_available alone; the diagnostics box needs the exact type
    // "gather_diagnostics" and a channel that is not firmware-only, so the fifth case has the type
    // but no diagnostics box.
    const std::vector<Case> cases = {
        {false, {}, false, false, false},
        {true, {}, false, true, false},
        {false, {"gather_diagnostics"}, false, false, true},
        {true, {"other", "gather_diagnostics"}, false, true, true},
        {true, {"gather_diagnostics"}, true, true, false},   // the static channel
        {true, {"Gather_Diagnostics", "gather"}, false, true, false},  // exact type only
    };
    for (const Case& c : cases) {
        // The trace labels each failure with the case's inputs, since the loop gives no case
        // index.
        SCOPED_TRACE(testing::Message() << c.available << " " << c.types.size() << " " << c.firmwareOnly);
        KxmPendingOpsDialog dialog(nullptr, Result(c.available, c.types), c.firmwareOnly);
        EXPECT_EQ(dialog.GetTitle(), "Kestrix Pending Operations");
        EXPECT_EQ(dialog.FirmwareBox() != nullptr, c.firmwareBox);
        EXPECT_EQ(dialog.DiagnosticsBox() != nullptr, c.diagnosticsBox);
        if (dialog.FirmwareBox()) {
            EXPECT_EQ(dialog.FirmwareBox()->GetLabel(), "Install firmware update  v1.6.0.0");
            EXPECT_TRUE(dialog.FirmwareBox()->GetValue());
        }
        if (dialog.DiagnosticsBox()) {
            EXPECT_EQ(dialog.DiagnosticsBox()->GetLabel(), "Upload diagnostic file (optional)");
            EXPECT_TRUE(dialog.DiagnosticsBox()->GetValue());
        }
        // dynamic_cast yields null if the id belongs to something other than a button, and the
        // assert then catches it.
        auto* proceed = dynamic_cast<wxButton*>(dialog.FindWindow(KxmPendingOpsDialog::ID_PROCEED));
        auto* skip = dynamic_cast<wxButton*>(dialog.FindWindow(KxmPendingOpsDialog::ID_SKIP_ALL));
        ASSERT_TRUE(proceed && skip);
        EXPECT_EQ(proceed->GetLabel(), "Proceed");
        EXPECT_EQ(skip->GetLabel(), "Skip All");
    }
}

TEST_F(PendingOpsDialogTest, ProceedHandsBackTheTickedBoxesAndSkipAllNothing) {
    {
        KxmPendingOpsDialog dialog(nullptr, Result(true, {"gather_diagnostics"}), false);
        // Unticking the firmware box inside the loop before Proceed shows the flags are read from
        // the boxes at press time: firmware false, diagnostics true.
        EXPECT_EQ(Run(dialog, KxmPendingOpsDialog::ID_PROCEED, [&] {
                      SaveScreenshot("pending_operations_dialog");
                      dialog.FirmwareBox()->SetValue(false);
                  }),
                  wxID_OK);
        EXPECT_FALSE(dialog.install_firmware);
        EXPECT_TRUE(dialog.upload_diagnostics);
    }
    {
        KxmPendingOpsDialog dialog(nullptr, Result(true, {"gather_diagnostics"}), false);
        EXPECT_EQ(Run(dialog, KxmPendingOpsDialog::ID_PROCEED), wxID_OK);
        EXPECT_TRUE(dialog.install_firmware);
        EXPECT_TRUE(dialog.upload_diagnostics);
    }
    {
        // With no update and no operations there are no boxes; Proceed still returns wxID_OK and
        // hands back both flags false.
        KxmPendingOpsDialog dialog(nullptr, Result(false, {}), false);
        EXPECT_EQ(Run(dialog, KxmPendingOpsDialog::ID_PROCEED), wxID_OK);
        EXPECT_FALSE(dialog.install_firmware);
        EXPECT_FALSE(dialog.upload_diagnostics);
    }
    {
        KxmPendingOpsDialog dialog(nullptr, Result(true, {"gather_diagnostics"}), false);
        // Skip All ends with wxID_CANCEL and leaves both flags false even though both boxes start
        // ticked.
        EXPECT_EQ(Run(dialog, KxmPendingOpsDialog::ID_SKIP_ALL), wxID_CANCEL);
        EXPECT_FALSE(dialog.install_firmware);
        EXPECT_FALSE(dialog.upload_diagnostics);
    }
}

// Escape, as a real key to the dialog the user clicked on, skips all.
TEST_F(PendingOpsDialogTest, EscapeSkipsAll) {
    // A window manager is needed for clicks to activate the dialog and give it the keyboard as on
    // a desktop.
    ASSERT_TRUE(StartWindowManager());
    KxmPendingOpsDialog dialog(nullptr, Result(true, {"gather_diagnostics"}), false);
    AnswerModalLater(wxID_ABORT, 20s);  // only if Escape does nothing
    wxTheApp->CallAfter([&dialog] {
        if (!PumpUntil([&] { return dialog.IsShownOnScreen(); }))
            ADD_FAILURE() << "dialog not shown";
        // A click on its text, away from the boxes and buttons, gives it the keyboard.
        wxUIActionSimulator user;
        user.MouseMove(dialog.ClientToScreen(wxPoint(4, 4)));
        // The short pump lets the pointer move arrive before the click.
        Pump(100ms);
        user.MouseClick();
        // Escape is sent only once the dialog is active, so a key delivered to another window is
        // not mistaken for the dialog ignoring it.
        if (!PumpUntil([&] { return dialog.IsActive(); }))
            ADD_FAILURE() << "dialog not active";
        user.Char(WXK_ESCAPE);
    });
    // Escape ends the dialog with the same code as Skip All and clears both flags the same way.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_FALSE(dialog.install_firmware);
    EXPECT_FALSE(dialog.upload_diagnostics);
}

// On a desktop, asked as the Updates page asks: the keyboard starts on Proceed, shown,
// and Return proceeds with both operations ticked.
TEST_F(PendingOpsDialogTest, ReturnProceedsFromTheFocusShownOnProceed) {
    ASSERT_TRUE(StartWindowManager());
    const kxtest::GtkFocusView gtk;
    // The test is abandoned when the GTK focus view is unavailable, since the focus mark cannot be
    // checked without it.
    ASSERT_TRUE(gtk.Available());
    AnswerModalByUser([&](wxDialog* dialog) {
        wxWindow* proceed = dialog->FindWindow(KxmPendingOpsDialog::ID_PROCEED);
        ASSERT_TRUE(proceed);
        // Waits up to five seconds for GTK to draw the focus mark on Proceed; on failure the
        // message names the focused window's label and whether the dialog's mark is visible.
        EXPECT_TRUE(PumpUntil([&] { return gtk.ShownOn(dialog, proceed); }, 5s))
            << "the keyboard is on "
            << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetLabel() : wxString("nothing")) << ", its mark "
            << (gtk.Visible(dialog) ? "shown" : "hidden");
        SaveScreenshot("pending_operations_focus");
        // Return acts on Proceed while both boxes are still ticked.
        PressKey(WXK_RETURN, wxMOD_NONE);
    });
    // The question goes through PagePrompts, the same path the Updates page uses; it shows the
    // dialog modally, the callback above answers from inside that loop, and the answer comes back
    // with proceed set and both operations chosen.
    const PendingOpsAnswer answer = PagePrompts().PendingOperations(nullptr, Result(true, {"gather_diagnostics"}), false);
    EXPECT_TRUE(answer.proceed);
    EXPECT_TRUE(answer.installFirmware);
    EXPECT_TRUE(answer.uploadDiagnostics);
}

}  // namespace KxmPendingOpsDialog_guitest
