/*
 * Tests the Options page on its own inside a plain frame, with a file-backed wxFileConfig in a
 * temporary folder standing in for the program's settings. Build writes the settings text,
 * installs the config, makes the frame with a handler that counts start-up check requests, and
 * only then makes the page, so the page's first load and any migration see that file. The helpers
 * find controls by id or by label and deliver the events a real click would. Each test then checks
 * what the page shows and what it writes back to the config.
 */
#include "kestrix_manager/KXMPanel_Options.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "platform/ProgramDataFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>

namespace {

using P = KXMPanel_Options;

class OptionsPageTest : public kxtest::GuiTest {
protected:
    kxtest::TempDir dir;
    wxFrame* frame = nullptr;
    P* page = nullptr;
    // Counts each EVT_MAIN_STARTUP_CHECKS the frame receives; tests expect 0 when a change must
    // not start the checks and 1 when it must.
    int startupChecks = 0;
    // What the main window's start-up checks do to the settings, in the test.
    std::function<void()> onStartupChecks;

    // The config is uninstalled only after the base class's teardown has run; the next test's
    // Build installs its own.
    void TearDown() override {
        GuiTest::TearDown();
        InstallConfig(nullptr);
    }

    // The order is needed: the file is written and the config installed before the page exists,
    // and the frame's handler is bound before any page code can send the event.
    void Build(const std::string& settings) {
        dir.write("KXMSettings.cfg", settings);
        InstallConfig(std::make_unique<wxFileConfig>(
            "KXM", "Vrex Tuning", wxString::FromUTF8((dir / "KXMSettings.cfg").string()), wxEmptyString,
            wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH));
        frame = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager", wxPoint(0, 0), wxSize(520, 640));
        frame->Bind(EVT_MAIN_STARTUP_CHECKS, [this](wxCommandEvent& event) {
            ++startupChecks;
            // Every request the page sends is expected to carry -1 in its int.
            EXPECT_EQ(event.GetInt(), -1);
            if (onStartupChecks)
                onStartupChecks();
        });
        page = new P(frame, nullptr);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(page, 1, wxEXPAND);
        frame->SetSizer(sizer);
        page->Show();
        frame->Show();
        frame->Layout();
        // Pumped so layout and shown state have settled before a test reads them.
        Pump();
    }

    template <class T>
    T* ById(int id) {
        // A missing id or a control of another type gives null; the EXPECT records it, but the
        // caller still gets null back.
        auto* w = dynamic_cast<T*>(page->FindWindow(id));
        EXPECT_TRUE(w) << "no control " << id;
        return w;
    }
    wxCheckBox* ByLabel(const wxString& label) {
        wxCheckBox* found = nullptr;
        // Depth-first walk over the page's whole window tree with an exact label match; if two
        // boxes shared a label, the last one visited would win.
        std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
            if (auto* box = dynamic_cast<wxCheckBox*>(w); box && box->GetLabel() == label)
                found = box;
            for (wxWindow* child : w->GetChildren())
                walk(child);
        };
        walk(page);
        EXPECT_TRUE(found) << label.utf8_string();
        return found;
    }
    wxCheckBox* AutoConnect() { return ByLabel("Automatically connect to Kestrix"); }
    wxCheckBox* AutoBackup() { return ByLabel("Automatically backup ECU Data from Kestrix"); }
    wxCheckBox* Confirm() { return ByLabel("Confirm before transferring files to the Kestrix"); }
    wxCheckBox* Firmware() { return ById<wxCheckBox>(P::ID_FIRMWARE_POLICY); }
    wxRadioButton* Ask() { return ById<wxRadioButton>(P::ID_ASK_TO_UPDATE); }
    wxRadioButton* Immediately() { return ById<wxRadioButton>(P::ID_UPDATE_IMMEDIATELY); }
    wxCheckBox* Beta() { return ById<wxCheckBox>(P::ID_BETA_FIRMWARE); }
    wxCheckBox* UseUrl() { return ById<wxCheckBox>(P::ID_USE_ALTERNATE_URL); }
    wxTextCtrl* Url() { return ById<wxTextCtrl>(P::ID_ALTERNATE_URL); }
    wxButton* Advanced() { return ById<wxButton>(P::ID_ADVANCED); }

    // What a click does: the control changes, then its event reaches the page.
    void Click(wxCheckBox* box, bool value) {
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetEventObject(box);
        event.SetInt(value);
        box->GetEventHandler()->ProcessEvent(event);
    }
    void Select(wxRadioButton* radio) {
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
        event.SetEventObject(radio);
        event.SetInt(1);
        radio->GetEventHandler()->ProcessEvent(event);
    }
    // Only the event is sent, and FindWindow is not checked here, so the id must exist on the
    // page.
    void Press(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(page->FindWindow(id));
        page->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
    }
    // Tests use true to make the page reload from the config and false to show that it does not.
    void Activate(bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, page->GetId());
        event.SetEventObject(page);
        page->GetEventHandler()->ProcessEvent(event);
    }
    // Missing keys read as "(none)", so a result of "" means the key is present and empty.
    std::string Text(const char* key) { return std::string(ReadConfigString(key, "(none)").utf8_str()); }
};

TEST_F(OptionsPageTest, LegacyKeyIsReplacedByPrompt) {
    // A legacy PromptForFirmwareUpdate=0 is removed as the page is built and becomes "prompt": the
    // firmware box is checked and both choices are enabled.
    Build("[Updates]\nPromptForFirmwareUpdate=0\n");
    EXPECT_FALSE(ConfigHasEntry("/Updates/PromptForFirmwareUpdate"));
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "prompt");
    EXPECT_TRUE(Firmware()->GetValue());
    EXPECT_TRUE(Ask()->IsEnabled() && Ask()->GetValue());
    EXPECT_TRUE(Immediately()->IsEnabled());
}

TEST_F(OptionsPageTest, LegacyGroupGoesTooAndAChoiceWithoutLegacyKeyStays) {
    // A stored "update" is overwritten with "prompt" while the legacy group is present; once the
    // group is gone, a later activation leaves the user's choice alone.
    Build("[Updates]\nWhenNewFirmwareIsAvailable=update\n[Updates/PromptForFirmwareUpdate]\nx=1\n");
    EXPECT_FALSE(ConfigHasGroup("/Updates/PromptForFirmwareUpdate"));
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "prompt");
    WriteConfigString("/Updates/WhenNewFirmwareIsAvailable", "update");
    Activate(true);  // nothing left to migrate: the user's choice stays
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "update");
    EXPECT_TRUE(Immediately()->GetValue());
}

TEST_F(OptionsPageTest, FreshSettingsShowTheDefaultsAndWriteNothing) {
    // With an empty file every control shows its default and no key is written until the user
    // changes something.
    Build("");
    EXPECT_TRUE(AutoConnect()->GetValue());
    EXPECT_TRUE(AutoBackup()->GetValue());
    EXPECT_TRUE(Confirm()->GetValue());
    EXPECT_FALSE(Firmware()->GetValue());
    EXPECT_FALSE(Ask()->IsEnabled());
    EXPECT_FALSE(Immediately()->IsEnabled());
    EXPECT_TRUE(Ask()->GetValue());
    EXPECT_FALSE(Beta()->GetValue());
    EXPECT_FALSE(UseUrl()->GetValue());
    EXPECT_FALSE(Url()->IsEnabled());
    EXPECT_EQ(Url()->GetValue(), "");
    EXPECT_FALSE(page->IsAdvancedShown());
    EXPECT_EQ(Advanced()->GetLabel(), "Advanced >>");
    EXPECT_EQ(Url()->GetToolTipText(), "Example: http://www.example.com/path/to/updates/");
    for (const char* key : {"/Manage/AutoConnect", "/Manage/AutoBackupECUData", "/Manage/ConfirmImportingMapsToKX",
                            "/Updates/WhenNewFirmwareIsAvailable", "/Updates/CheckBetaFirmware",
                            "/Updates/UseAlternateUpdateURL", "/Updates/AlternateUpdateURL"})
        EXPECT_FALSE(ConfigHasEntry(key)) << key;
    EXPECT_EQ(page->GetToolLabel(), "Options");
    EXPECT_EQ(page->GetPageToolTip(), "Options    Ctrl+O");
}

TEST_F(OptionsPageTest, FirmwareCheckBoxAndChoices) {
    Build("");
    Click(Firmware(), true);
    // Checking the box stores "prompt", choosing Immediately stores "update", and clearing the box
    // stores an empty value rather than removing the key.
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "prompt");
    EXPECT_TRUE(Ask()->IsEnabled() && Immediately()->IsEnabled());
    Select(Immediately());
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "update");
    Click(Firmware(), false);
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "");
    EXPECT_FALSE(Ask()->IsEnabled() || Immediately()->IsEnabled());
    EXPECT_EQ(startupChecks, 0);
}

TEST_F(OptionsPageTest, AnyCheckBoxRewritesAllSixValuesFromTheControls) {
    // The controls load AutoConnect=0 and beta=1 here; after that, config changes made behind the
    // page's back are overwritten by the controls' values when any box is clicked.
    Build("[Manage]\nAutoConnect=0\n[Updates]\nCheckBetaFirmware=1\n");
    // Changed behind the page's back: the controls still show the old values.
    WriteConfigBool("/Manage/AutoConnect", true);
    WriteConfigBool("/Manage/AutoBackupECUData", false);
    WriteConfigString("/Updates/WhenNewFirmwareIsAvailable", "update");
    Click(Confirm(), false);
    EXPECT_FALSE(ReadConfigBool("/Manage/AutoConnect", true));
    EXPECT_TRUE(ReadConfigBool("/Manage/AutoBackupECUData", false));
    EXPECT_FALSE(ReadConfigBool("/Manage/ConfirmImportingMapsToKX", true));
    EXPECT_EQ(Text("/Updates/WhenNewFirmwareIsAvailable"), "");
    EXPECT_TRUE(ReadConfigBool("/Updates/CheckBetaFirmware", false));
    EXPECT_TRUE(ConfigHasEntry("/Updates/UseAlternateUpdateURL"));
    EXPECT_FALSE(ReadConfigBool("/Updates/UseAlternateUpdateURL", true));
}

TEST_F(OptionsPageTest, AlternateLocationWithAnEmptyFieldOnlyWarns) {
    Build("");
    // Advanced is pressed first so the alternate-location box is shown, and OK is queued for the
    // warning it raises.
    Press(P::ID_ADVANCED);
    AnswerModal(wxID_OK);
    Click(UseUrl(), true);
    // An empty field gives only the warning: the checks do not run, the flag is stored as true,
    // and the field becomes editable.
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Warning");
    EXPECT_EQ(SeenDialogs()[0].message,
              "Entering an alternate update location should only be done at the instruction of VREX Technical "
              "Support.");
    EXPECT_EQ(startupChecks, 0);
    EXPECT_TRUE(ReadConfigBool("/Updates/UseAlternateUpdateURL", false));
    EXPECT_TRUE(Url()->IsEnabled());
}

TEST_F(OptionsPageTest, AlternateLocationWithTextRunsTheStartupChecksAndShowsTheirOutcome) {
    Build("[Updates]\nAlternateUpdateURL=http://10.0.0.5/upd/\n");
    // The checks' warning answered Yes: the use flag is switched off.
    onStartupChecks = [] { WriteConfigBool("/Updates/UseAlternateUpdateURL", false); };
    AnswerModal(wxID_OK);
    Click(UseUrl(), true);
    EXPECT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(startupChecks, 1);
    EXPECT_FALSE(UseUrl()->GetValue());
    EXPECT_FALSE(Url()->IsEnabled());
    EXPECT_EQ(Text("/Updates/AlternateUpdateURL"), "http://10.0.0.5/upd/");
}

TEST_F(OptionsPageTest, BetaToggleRunsTheChecksOnlyWhenTheFieldHoldsText) {
    Build("");
    // An empty field means toggling beta runs no checks; once the field holds text, the next
    // toggle runs them once.
    Click(Beta(), true);
    EXPECT_EQ(startupChecks, 0);
    EXPECT_TRUE(ReadConfigBool("/Updates/CheckBetaFirmware", false));
    Url()->SetValue("https://updates.example.net/");  // typed while the box is clear
    Click(Beta(), false);
    EXPECT_EQ(startupChecks, 1);
    EXPECT_FALSE(UseUrl()->GetValue());
    Click(AutoConnect(), false);  // other boxes never run them
    EXPECT_EQ(startupChecks, 1);
}

TEST_F(OptionsPageTest, EveryKeystrokeIsSavedAsTyped) {
    Build("[Updates]\nUseAlternateUpdateURL=1\n");
    EXPECT_TRUE(Url()->IsEnabled());
    EXPECT_TRUE(page->IsAdvancedShown());
    // wxTextCtrl::SetValue sends a text event, so each value is stored at once, including an empty
    // one, which stays as an entry.
    Url()->SetValue("ftp://x");
    EXPECT_EQ(Text("/Updates/AlternateUpdateURL"), "ftp://x");
    Url()->SetValue("");
    EXPECT_TRUE(ConfigHasEntry("/Updates/AlternateUpdateURL"));
    EXPECT_EQ(Text("/Updates/AlternateUpdateURL"), "");

    // A real keystroke through the X server.
    Url()->SetFocus();
    Pump();
    // The field was left empty above, so the single typed "h" is its whole content once the event
    // arrives.
    wxUIActionSimulator sim;
    sim.MouseMove(Url()->GetScreenRect().GetPosition() + wxPoint(5, 5));
    sim.MouseClick();
    sim.Text("h");
    EXPECT_TRUE(PumpUntil([&] { return Text("/Updates/AlternateUpdateURL") == "h"; }));
}

TEST_F(OptionsPageTest, AdvancedShowsAndHidesWithoutChangingSettings) {
    Build("");
    // The file's bytes are read before the toggles and compared after a flush, so any write at all
    // would fail the test.
    const std::string before = kxtest::TempDir::read(dir / "KXMSettings.cfg");
    EXPECT_FALSE(UseUrl()->IsShownOnScreen());
    Press(P::ID_ADVANCED);
    EXPECT_EQ(Advanced()->GetLabel(), "<< Advanced");
    EXPECT_TRUE(UseUrl()->IsShown());
    Press(P::ID_ADVANCED);
    EXPECT_EQ(Advanced()->GetLabel(), "Advanced >>");
    EXPECT_FALSE(UseUrl()->IsShown());
    ConfigFlush();
    EXPECT_EQ(kxtest::TempDir::read(dir / "KXMSettings.cfg"), before);
}

TEST_F(OptionsPageTest, ActivationReloadsDeactivationDoesNot) {
    // UseAlternateUpdateURL=1 also shows the advanced section at build, and that section is
    // expected to stay shown after the reload.
    Build("[Updates]\nUseAlternateUpdateURL=1\nAlternateUpdateURL=http://a/\n");
    WriteConfigBool("/Updates/UseAlternateUpdateURL", false);  // cleared by the start-up checks
    WriteConfigBool("/Manage/AutoConnect", false);
    // Deactivation leaves the controls as they were built, even though the config has changed
    // since.
    Activate(false);
    EXPECT_TRUE(UseUrl()->GetValue());
    EXPECT_TRUE(AutoConnect()->GetValue());
    Activate(true);
    EXPECT_FALSE(UseUrl()->GetValue());
    EXPECT_FALSE(Url()->IsEnabled());
    EXPECT_FALSE(AutoConnect()->GetValue());
    EXPECT_TRUE(page->IsAdvancedShown());  // the section stays as it was
}

TEST_F(OptionsPageTest, VersionCopyAndLicenseAgreement) {
    Build("");
    bool found = false;
    // Looks through the grandchildren of the page's first child for the version label with its
    // exact text.
    for (wxWindow* w : page->GetChildren().GetFirst()->GetData()->GetChildren())
        for (wxWindow* c : w->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(c))
                found = found || text->GetLabel() == "KXM Version:\n\n  4.0.1+e7f435ba62\n";
    EXPECT_TRUE(found);

    Press(P::ID_COPY_VERSION);
    // The clipboard content is checked only when the clipboard can be opened.
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        EXPECT_TRUE(wxTheClipboard->GetData(data));
        EXPECT_EQ(data.GetText(), "4.0.1+e7f435ba62");
        wxTheClipboard->Close();
    }

    // The data folder is pointed at the source tree so the license dialog finds its file; the
    // override is reset right after the press.
    platform::OverrideProgramDataFolder(std::string(KX_SOURCE_DIR) + "/kestrix_manager/data");
    AnswerModal(wxID_OK);
    Press(P::ID_LICENSE_AGREEMENT);
    platform::OverrideProgramDataFolder("");
    ASSERT_EQ(SeenDialogs().size(), 1u);
    EXPECT_EQ(SeenDialogs()[0].title, "Kestrix Manager");
    // Showing the agreement from here stores no license hash.
    EXPECT_FALSE(ConfigHasEntry("/Updates/CurrentLicenseMD5"));
}

TEST_F(OptionsPageTest, RealClickOnTheFirmwareCheckBox) {
    Build("");
    wxUIActionSimulator sim;
    wxCheckBox* box = Firmware();
    // Aimed 8 pixels in from the box's left edge at half its height, so the click lands on the box
    // itself; the pump lets the move arrive first.
    sim.MouseMove(box->GetScreenRect().GetPosition() + wxPoint(8, box->GetSize().y / 2));
    Pump();
    sim.MouseClick();
    EXPECT_TRUE(PumpUntil([&] { return Text("/Updates/WhenNewFirmwareIsAvailable") == "prompt"; }));
    EXPECT_TRUE(Ask()->IsEnabled());
}

TEST_F(OptionsPageTest, Screenshot) {
    // Firmware set to update immediately and an alternate URL in use, so the shot includes the
    // choices and the advanced section; a non-empty result is expected.
    Build("[Updates]\nWhenNewFirmwareIsAvailable=update\nUseAlternateUpdateURL=1\n"
          "AlternateUpdateURL=https://updates.example.net/kx/\n");
    EXPECT_FALSE(SaveScreenshot("options_page").empty());
}

} // namespace
