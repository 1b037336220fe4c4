// The main window's start-up checks with the agreements gate and the warning about
// an alternate update location, and their re-run from the Options page.
#include "kestrix_manager/shell/AlternateUpdateUrl.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPanel_Options.h"
#include "platform/ProgramDataFolder.h"
#include "tests/kestrix_manager/GtkFocusView.h"
#include "tests/kestrix_manager/KXMFrameFixture.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <fstream>

namespace KXMFrameStartupChecks_guitest {

using namespace std::chrono_literals;

// Seeds KXMSettings.cfg in the program's storage before the frame starts, and reads it back
// afterwards, so each test controls the settings the start-up checks read.
class StartupChecks : public kxtest::FrameTest {
protected:
    // A temporary folder that a test can make the program data folder, to hold files such as the
    // agreements page.
    kxtest::TempDir data;

    void TearDown() override {
        platform::OverrideProgramDataFolder("");
        FrameTest::TearDown();
    }
    void Settings(const std::string& text) {
        // Creates the folder first because the stream cannot open a file in a folder that does not
        // exist; the file is truncated, so each call replaces the earlier settings.
        std::filesystem::create_directories(Storage());
        std::ofstream(Storage() / "KXMSettings.cfg") << text;
    }
    std::string SettingsOnDisk() { return kxtest::TempDir::read(Storage() / "KXMSettings.cfg"); }
};

TEST_F(StartupChecks, DecliningTheAgreementsClosesBeforeAnyUpdateCheckOrDeviceWork) {
    // The program data folder becomes `data`, so the EULA_KXM.htm written next is the agreement
    // the start-up checks show.
    platform::OverrideProgramDataFolder(data.str());
    data.write("EULA_KXM.htm", "<html><body>terms</body></html>");
    // An accepted-agreement digest is stored, so the test can check at the end that declining did
    // not change it.
    Settings("[Updates]\nCurrentLicenseMD5=00112233445566778899aabbccddeeff\n");
    AnswerModal(wxID_NO);
    // The frame is built here rather than by Start(), so the update-result handler is bound before
    // Show runs the checks.
    frame = new KXMFrame;
    frame->Bind(EVT_MAIN_PROGRAM_UPDATE_RESULT, [this](wxCommandEvent& e) {
        updateChecked = true;
        e.Skip();
    });
    frame->Show();
    // Declining must close the main window; this waits up to 10 s for every top-level window to
    // go.
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }, 10s)) << "the main window stayed";
    // The window is destroyed, so the pointer is cleared and nothing later uses it.
    frame = nullptr;
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager");
    ASSERT_TRUE(WaitForQuietLoop());  // what the declined start left queued has run
    // Neither an update check nor a device connection happened after the decline.
    EXPECT_FALSE(updateChecked);
    EXPECT_EQ(simulation().transport().openCount(), 0);
    // The decline stored nothing: the old digest is still the accepted one.
    EXPECT_NE(SettingsOnDisk().find("CurrentLicenseMD5=00112233445566778899aabbccddeeff"), std::string::npos);
}

TEST_F(StartupChecks, AlternateLocationWarningYesSwitchesOnlyTheUseFlagOff) {
    Settings("[Updates]\nUseAlternateUpdateURL=1\nAlternateUpdateURL=http://10.0.0.5/upd/\n");
    AnswerModal(wxID_YES);
    Start(false);
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager");
    // The message must match the text AlternateUrlWarningText builds for the stored URL.
    EXPECT_EQ(SeenDialogs()[0].message.utf8_string(), kxm::AlternateUrlWarningText("http://10.0.0.5/upd/"));
    // The default is true, so the check passes only if false is stored; the URL line below is
    // kept.
    EXPECT_FALSE(ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, true));
    EXPECT_EQ(ReadConfigString(kxm::kAlternateUpdateUrlKey, ""), "http://10.0.0.5/upd/");
}

// On a desktop, with real keys: the warning opens with the keyboard on Yes and shows it
// there, so the Enter that removes the setting presses what the user sees.
TEST_F(StartupChecks, AlternateLocationWarningShowsTheFocusThatEnterPresses) {
    // Real key presses and a visible focus need a running window manager.
    ASSERT_TRUE(StartWindowManager());
    Settings("[Updates]\nUseAlternateUpdateURL=1\nAlternateUpdateURL=https://127.0.0.1:8443/support/kestrix/\n");
    const kxtest::GtkFocusView gtk;
    ASSERT_TRUE(gtk.Available());
    // Runs while the warning is modal, as a user would meet it: waits up to 5 s for GTK to mark
    // Yes as focused, then presses Enter.
    AnswerModalByUser([&](wxDialog* box) {
        auto* yes = dynamic_cast<wxButton*>(box->FindWindow(wxID_YES));
        ASSERT_TRUE(yes);
        EXPECT_TRUE(PumpUntil([&] { return gtk.ShownOn(box, yes); }, 5s))
            << "the keyboard is on " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetLabel() : "nothing")
            << ", its mark " << (gtk.Visible(box) ? "shown" : "hidden");
        SaveScreenshot("alternate_location_warning_focus");
        PressKey(WXK_RETURN, wxMOD_NONE);
    });
    Start(false);
    ASSERT_FALSE(SeenDialogs().empty());
    EXPECT_EQ(SeenDialogs()[0].message.utf8_string(),
              kxm::AlternateUrlWarningText("https://127.0.0.1:8443/support/kestrix/"));
    // The default is true, so only a stored false passes.
    EXPECT_FALSE(ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, true));
}

TEST_F(StartupChecks, AlternateLocationWarningNoOrNoPromptKeepsIt) {
    Settings("[Updates]\nUseAlternateUpdateURL=1\nAlternateUpdateURL=ftp://x/\n");
    AnswerModal(wxID_NO);
    Start(false);
    EXPECT_EQ(SeenDialogs().size(), 1u);
    // The default is false here, so only a stored true passes.
    EXPECT_TRUE(ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, false));

    // Silenced: the next run of the checks shows nothing.
    WriteConfigBool(kxm::kAlternateUpdateUrlNoPromptKey, true);
    // Reset so that the wait below sees the result of this run, not the one from start-up.
    updateChecked = false;
    // Runs the checks again; the update result they end with marks the end of this run.
    SendUiEvent(frame, EVT_MAIN_STARTUP_CHECKS, wxEmptyString, -1);
    EXPECT_TRUE(PumpUntil([&] { return updateChecked; }));
    EXPECT_EQ(SeenDialogs().size(), 1u);
}

// The Options page at the window's first size shows the alternate location whole.
TEST_F(StartupChecks, TheOptionsPageShowsTheAlternateLocationWhole) {
    const std::string url = "https://127.0.0.1:8443/support/kestrix/";
    // NoPrompt is set, so start-up shows no warning and no answer has to be queued.
    Settings("[Updates]\nUseAlternateUpdateURL=1\nAlternateUpdateURLNoPrompt=1\nAlternateUpdateURL=" + url + "\n");
    Start(false);
    frame->SelectPage(2);
    auto* field = dynamic_cast<wxTextCtrl*>(frame->GetPages().at(2)->FindWindow(KXMPanel_Options::ID_ALTERNATE_URL));
    ASSERT_TRUE(field);
    // Waits until the field is on screen and the loop is quiet, so the layout is settled before
    // measuring.
    ASSERT_TRUE(PumpUntil([&] { return field->IsShownOnScreen(); }));
    ASSERT_TRUE(WaitForQuietLoop());
    EXPECT_EQ(field->GetValue().utf8_string(), url);
    // The text and the field's inner margins.
    EXPECT_LE(field->GetTextExtent(field->GetValue()).x + 2 * field->GetCharWidth(), field->GetSize().x)
        << "a field " << field->GetSize().x << " pixels wide";
    SaveScreenshot("options_alternate_location");
}

TEST_F(StartupChecks, OptionsPageRunsTheChecksAndShowsTheirOutcomeAtOnce) {
    // No use flag is stored, so it is the ticked box that turns it on.
    Settings("[Updates]\nAlternateUpdateURL=https://updates.example.net/\n");
    Start(false);
    auto* page = dynamic_cast<KXMPanel_Options*>(frame->GetPages().at(2));
    ASSERT_TRUE(page);
    frame->SelectPage(2);
    Pump();
    auto* use = dynamic_cast<wxCheckBox*>(page->FindWindow(KXMPanel_Options::ID_USE_ALTERNATE_URL));
    ASSERT_TRUE(use);
    AnswerModal(wxID_OK);   // the page's "Warning"
    AnswerModal(wxID_YES);  // the checks: back to the default location
    updateChecked = false;
    // SetValue sends no event, so the click event is built and processed here, synchronously.
    use->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, KXMPanel_Options::ID_USE_ALTERNATE_URL);
    click.SetEventObject(use);
    click.SetInt(1);
    use->GetEventHandler()->ProcessEvent(click);
    // Both dialogs have come by the time ProcessEvent returns: the page's warning first, then the
    // checks' warning.
    ASSERT_EQ(SeenDialogs().size(), 2u);
    EXPECT_EQ(SeenDialogs()[0].title, "Warning");
    EXPECT_EQ(SeenDialogs()[1].message.utf8_string(), kxm::AlternateUrlWarningText("https://updates.example.net/"));
    // The Yes in the checks unticks the box at once, while the page still shows.
    EXPECT_FALSE(use->GetValue());
    EXPECT_FALSE(ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, true));
    // The checks then go on to an update check, whose result ends the wait.
    EXPECT_TRUE(WaitForConnectEnd([&] { return updateChecked; }));
}

}  // namespace KXMFrameStartupChecks_guitest
