/*
 * Tests the agreements gate: CheckAgreementsAccepted compares a 32-character digest stored in the
 * config with the digest of EULA_KXM.htm in the program data folder, asks through the accept
 * dialog when they differ, and on Accept stores the document's digest. Each test points the data
 * folder at one temporary directory and installs a file config in another, so it starts with no
 * stored digest. AnswerModal queues the answer of the next modal dialog and SeenDialogs records
 * each one shown. Later tests check the dialogs' layout and endings, centring over the main
 * window, keyboard focus on a real desktop, and a screenshot.
 */
#include "kestrix_manager/KXMAgreements.h"

#include "kestrix_manager/shell/Agreements.h"
#include "kestrix_manager/KXMAcceptAgreementsDialog.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMReadAgreementsDialog.h"
#include "platform/ProgramDataFolder.h"
#include "tests/kestrix_manager/GtkFocusView.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

const char kDocument[] = "<html><body><h3>Agreements</h3><p>Test terms.</p></body></html>\n";

class AgreementsGateTest : public kxtest::GuiTest {
protected:
    // Holds the program data folder the gate reads the document from; settings holds only the
    // config file.
    kxtest::TempDir data;
    kxtest::TempDir settings;

    void SetUp() override {
        GuiTest::SetUp();
        // The override comes before the document is written and before any gate call, so the gate
        // reads only this test's document.
        platform::OverrideProgramDataFolder(data.str());
        data.write("EULA_KXM.htm", kDocument);
        InstallConfig(std::make_unique<wxFileConfig>(
            "KXM", "Vrex Tuning", wxString::FromUTF8((settings / "KXMSettings.cfg").string()), wxEmptyString,
            wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH));
    }
    void TearDown() override {
        // Undoes SetUp in reverse order before the base class tears down.
        InstallConfig(nullptr);
        platform::OverrideProgramDataFolder("");
        GuiTest::TearDown();
    }
    std::string Stored() { return ReadStoredAgreementMD5(); }
    // Computed from the file independently of the gate, so a test can compare it with what the
    // gate stored.
    std::string DocumentDigest() { return kxm::AgreementsDigest((data / "EULA_KXM.htm").string()); }
};

TEST_F(AgreementsGateTest, AcceptStoresTheDigestAndTheNextStartShowsNothing) {
    AnswerModal(wxID_YES);
    EXPECT_TRUE(CheckAgreementsAccepted(nullptr));
    // Exactly one dialog: the gate.
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager");
    EXPECT_EQ(Stored(), DocumentDigest());
    // The stored digest is 32 characters long.
    EXPECT_EQ(Stored().size(), 32u);
    EXPECT_TRUE(AgreementsAcceptedThisRun());

    EXPECT_TRUE(CheckAgreementsAccepted(nullptr));  // no answer queued: a dialog would fail
    // The stored digest now matches, so the second check shows no dialog.
    EXPECT_EQ(SeenDialogs().size(), 1u);
}

TEST_F(AgreementsGateTest, ChangedDocumentOrOtherCaseAsksAgainAndDeclineKeepsTheKey) {
    const std::string accepted = DocumentDigest();
    // Stands for an acceptance from an earlier start.
    WriteConfigString(kxm::kAcceptedAgreementsKey, wxString(accepted));

    // One byte changed.
    std::string changed = kDocument;
    // Flips the lowest bit of a byte inside the heading, so the digest changes while the document
    // stays HTML.
    changed[20] ^= 1;
    data.write("EULA_KXM.htm", changed);
    AnswerModal(wxID_NO);  // Exit
    EXPECT_FALSE(CheckAgreementsAccepted(nullptr));
    // Declining leaves the earlier digest in place rather than clearing it.
    EXPECT_EQ(Stored(), accepted);

    // The stored digest in upper case does not match the document's.
    data.write("EULA_KXM.htm", kDocument);
    // The comparison is case-sensitive: the same digest in upper case counts as a mismatch.
    WriteConfigString(kxm::kAcceptedAgreementsKey, wxString(accepted).Upper());
    AnswerModal(wxID_CANCEL);  // Escape or closed
    EXPECT_FALSE(CheckAgreementsAccepted(nullptr));
    // Cancel also leaves the stored value exactly as it was written.
    EXPECT_EQ(Stored(), std::string(wxString(accepted).Upper().utf8_str()));
    // One dialog per check, two in all.
    EXPECT_EQ(SeenDialogs().size(), 2u);
}

TEST_F(AgreementsGateTest, MissingOrEmptyDocument) {
    std::filesystem::remove(data / "EULA_KXM.htm");
    // With no stored key and no document, nothing is asked.
    EXPECT_TRUE(CheckAgreementsAccepted(nullptr));  // nothing stored, nothing to accept
    EXPECT_TRUE(SeenDialogs().empty());

    // An empty document counts as no document.
    data.write("EULA_KXM.htm", "");
    EXPECT_TRUE(CheckAgreementsAccepted(nullptr));
    EXPECT_TRUE(SeenDialogs().empty());

    // A digest was stored: the dialog shows (without a document); Accept stores "".
    WriteConfigString(kxm::kAcceptedAgreementsKey, "900150983cd24fb0d6963f7d28e17f72");
    AnswerModal(wxID_YES);
    EXPECT_TRUE(CheckAgreementsAccepted(nullptr));
    EXPECT_EQ(SeenDialogs().size(), 1u);
    // Accept leaves the key present with an empty value rather than removing it.
    EXPECT_TRUE(ConfigHasEntry(kxm::kAcceptedAgreementsKey));
    EXPECT_EQ(Stored(), "");
}

TEST_F(AgreementsGateTest, AcceptDialogLayoutAndEndings) {
    // Built directly rather than through the gate, so its properties can be read without a modal
    // loop.
    auto* dialog = new KXMAcceptAgreementsDialog(nullptr, "Kestrix Manager");
    EXPECT_EQ(dialog->GetSize(), wxSize(500, 400));
    EXPECT_EQ(dialog->GetWindowStyleFlag() & wxCLOSE_BOX, 0);
    EXPECT_NE(dialog->GetWindowStyleFlag() & wxRESIZE_BORDER, 0);
    EXPECT_EQ(dialog->GetName(), "dialog");
    EXPECT_EQ(dialog->GetAffirmativeId(), wxID_YES);
    // Escape maps to Exit, so it can never stand for Accept.
    EXPECT_EQ(dialog->GetEscapeId(), wxID_NO);
    auto* accept = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_YES));
    auto* exit = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_NO));
    ASSERT_TRUE(accept && exit);
    EXPECT_EQ(accept->GetLabel(), "Accept");
    EXPECT_EQ(exit->GetLabel(), "Exit");
    EXPECT_EQ(dialog->GetHtmlWindow()->GetName(), "htmlWindow");
    // The page is loaded from the overridden data folder.
    EXPECT_TRUE(dialog->GetHtmlWindow()->GetOpenedPage().EndsWith("EULA_KXM.htm"));
    EXPECT_TRUE(dialog->GetHtmlWindow()->ToText().Contains("Test terms."));
    auto* link = dynamic_cast<wxHyperlinkCtrl*>(dialog->FindWindow("hyperlink"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetLabel(), "Click here to read more about our privacy policy.");
    EXPECT_TRUE(link->GetURL().EndsWith("/privacy-policy/"));

    // Escape and a close from the system menu end it without Yes.
    dialog->Show();
    // Escape arrives as a char hook event, as a real key press would reach the dialog.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(escape);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_NE(dialog->GetReturnCode(), wxID_YES);
    // Clears the code left by Escape, so the check after Close reflects the close alone.
    dialog->SetReturnCode(0);
    dialog->Show();
    dialog->Close();
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_NE(dialog->GetReturnCode(), wxID_YES);
    // Created with new and no parent, so it must be destroyed explicitly.
    dialog->Destroy();
}

TEST_F(AgreementsGateTest, ReadOnlyDialogHasOneOkAndStoresNothing) {
    {
        // Scoped so this dialog is gone before ShowAgreements builds its own.
        KXMReadAgreementsDialog dialog(nullptr, "Kestrix Manager");
        EXPECT_EQ(dialog.GetAffirmativeId(), wxID_OK);
        EXPECT_TRUE(dialog.FindWindow(wxID_OK));
        EXPECT_FALSE(dialog.FindWindow(wxID_YES));
        EXPECT_FALSE(dialog.FindWindow(wxID_NO));
        EXPECT_TRUE(dialog.GetHtmlWindow()->ToText().Contains("Test terms."));
    }
    AnswerModal(wxID_OK);
    // The read-only dialog is shown once and writes no key, whatever its answer.
    ShowAgreements(nullptr);
    EXPECT_EQ(SeenDialogs().size(), 1u);
    EXPECT_FALSE(ConfigHasEntry(kxm::kAcceptedAgreementsKey));
}

// On a first start the window manager places the main window after the gate has been
// built: the gate shows centred over the window where it now is, not where it was.
TEST_F(AgreementsGateTest, TheGateIsCentredOverTheMainWindowWhereverItWasPlaced) {
    // Starts at the origin; it is moved only once the gate is showing.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(500, 545));
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    wxRect shownAt;
    wxRect frameAt;
    // Receives the gate itself and returns its answer code in place of the modal loop.
    AnswerModalWith([&](wxDialog* d) {
        d->Show();  // the answer stands in for the modal loop, which would show it
        frame->Move(700, 300);  // placed by the window manager only now
        PumpUntil([&] {
            frameAt = frame->GetScreenRect();
            shownAt = d->GetScreenRect();
            const wxPoint a = frameAt.GetPosition() + frameAt.GetSize() / 2;
            const wxPoint b = shownAt.GetPosition() + shownAt.GetSize() / 2;
            // Waits until the frame has moved and both centres agree within 2 pixels on each axis.
            return frameAt.x >= 700 && std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2;
        });
        d->Hide();
        return static_cast<int>(wxID_YES);
    });
    EXPECT_TRUE(CheckAgreementsAccepted(frame));
    const wxPoint frameCentre = frameAt.GetPosition() + frameAt.GetSize() / 2;
    const wxPoint gateCentre = shownAt.GetPosition() + shownAt.GetSize() / 2;
    EXPECT_GE(frameAt.x, 700);
    EXPECT_NEAR(gateCentre.x, frameCentre.x, 2) << "gate at " << shownAt.x << "," << shownAt.y;
    EXPECT_NEAR(gateCentre.y, frameCentre.y, 2) << "gate at " << shownAt.x << "," << shownAt.y;
    frame->Destroy();
}

// On a desktop, with real keys: the gate and the read-only dialog open with the
// keyboard on their answer, shown, and Enter gives it. In the gate the privacy link,
// with no browser to be started, says so in a box; the document, reached with
// Shift+Tab, shows a frame while it holds the keyboard.
TEST_F(AgreementsGateTest, TheDialogsShowTheirFocusFromTheStartAndTellALinkThatCannotOpen) {
    // Focus marks and real key presses need a running window manager.
    ASSERT_TRUE(StartWindowManager());
    const kxtest::GtkFocusView gtk;
    ASSERT_TRUE(gtk.Available());
    // An xdg-open that cannot start a browser.
    data.write("bin/xdg-open", "#!/bin/sh\nexit 3\n");
    ::chmod((data / "bin" / "xdg-open").c_str(), 0755);
    // Kept so PATH can be restored at the end of the test.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (data.str() + "/bin:" + path).c_str(), 1);
    auto* owner = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(500, 545));
    owner->Show();
    // The dialogs take the keyboard only once their owner is active.
    ASSERT_TRUE(PumpUntil([&] { return owner->IsActive(); }));
    // Screenshots are read back as PNG below.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    // The focus frame around the document is expected in the system highlight colour.
    const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    // Whether the document's left edge, halfway down, is in the mark's colour on the screen.
    auto framed = [&](wxWindow* html) {
        return PumpUntil([&] {
            wxImage picture;
            const std::string shot = SaveScreenshot("agreements_document_holds_the_keyboard");
            if (shot.empty() || !picture.LoadFile(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG))
                return false;
            const wxRect at = html->GetScreenRect();
            // Samples one pixel: the window's left edge, halfway down.
            const int y = at.y + at.height / 2;
            return picture.GetRed(at.x, y) == mark.Red() && picture.GetGreen(at.x, y) == mark.Green() &&
                   picture.GetBlue(at.x, y) == mark.Blue();
        }, std::chrono::seconds(10));
    };

    // The same checks run for the gate, then for the read-only dialog.
    for (const bool gate : {true, false}) {
        SCOPED_TRACE(gate ? "the gate" : "the read-only dialog");
        const int answer = gate ? wxID_YES : wxID_OK;
        // The lambda answers through real keys, so the answer travels the dialog's own key
        // handling.
        AnswerModalByUser([&](wxDialog* dialog) {
            wxWindow* button = dialog->FindWindow(answer);
            ASSERT_TRUE(button);
            // ShownOn requires the answer button to hold the keyboard with its mark visible.
            EXPECT_TRUE(PumpUntil([&] { return gtk.ShownOn(dialog, button); }, std::chrono::seconds(5)))
                << "the keyboard is on "
                << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : wxString("nothing"))
                << ", its mark " << (gtk.Visible(dialog) ? "shown" : "hidden");
            SaveScreenshot(gate ? "agreements_gate_focus" : "agreements_read_focus");
            if (gate) {
                auto* link = dynamic_cast<wxHyperlinkCtrl*>(dialog->FindWindow("hyperlink"));
                ASSERT_TRUE(link);
                AnswerModal(wxID_OK);  // the box that says the browser could not be started
                ClickOn(link);
                // The second dialog is the error box opened by the click.
                EXPECT_TRUE(PumpUntil([&] { return SeenDialogs().size() == 2; }, std::chrono::seconds(10)));
                wxWindow* html = dialog->FindWindow("htmlWindow");
                // Shift+Tab from the answer button moves the keyboard to the document.
                PressKey(WXK_TAB, wxMOD_SHIFT);
                EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == html; }));
                EXPECT_TRUE(framed(html)) << "no frame while the document holds the keyboard";
                // Two Tabs bring the keyboard back to the answer button, checked below.
                PressKey(WXK_TAB, wxMOD_NONE);
                PressKey(WXK_TAB, wxMOD_NONE);
                EXPECT_TRUE(PumpUntil([&] { return gtk.ShownOn(dialog, button); }));
            }
            // Enter gives the answer of the button that holds the keyboard.
            PressKey(WXK_RETURN, wxMOD_NONE);
        });
        if (gate) {
            EXPECT_TRUE(CheckAgreementsAccepted(owner));
            EXPECT_EQ(Stored(), DocumentDigest());
            ASSERT_EQ(SeenDialogs().size(), 2u);
            // The error names the privacy policy URL and the failing xdg-open.
            EXPECT_EQ(SeenDialogs()[1].message.utf8_string(),
                      "Unable to open " + kxm::PrivacyPolicyUrl() + ": xdg-open could not start a web browser.");
        } else {
            ShowAgreements(owner);
        }
    }
    // Restores PATH so later tests find the real xdg-open.
    setenv("PATH", path.c_str(), 1);
    owner->Destroy();
}

TEST_F(AgreementsGateTest, ScreenshotOfTheGateWithTheInstalledDocument) {
    // Uses the document shipped in the source tree instead of the test document.
    platform::OverrideProgramDataFolder(std::string(KX_SOURCE_DIR) + "/kestrix_manager/data");
    auto* dialog = new KXMAcceptAgreementsDialog(nullptr, "Kestrix Manager");
    dialog->Show();
    EXPECT_TRUE(dialog->GetHtmlWindow()->ToText().Contains("Placeholder document."));
    // An empty path means no screenshot was saved.
    EXPECT_FALSE(SaveScreenshot("agreements_gate").empty());
    dialog->Destroy();
}

} // namespace
