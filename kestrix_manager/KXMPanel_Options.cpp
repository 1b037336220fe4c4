/*
 * Builds the Options page as a scrolled column of boxed controls, fills them from the
 * configuration and writes each change back as soon as it is made. The constructor reads whether
 * the advanced section starts open, then builds the controls, then loads their values. Every check
 * box or radio button click saves all the controls at once through SaveControls, while the
 * alternate location text is saved separately on each edit. Activating the window reloads
 * everything from the configuration, and ToggleAdvanced shows or hides the alternate location
 * field, resizing the frame and scrolling it into view.
 */
#include "kestrix_manager/KXMPanel_Options.h"

#include "Util/Update/UpdatePackage.h"
#include "kestrix_manager/shell/AlternateUpdateUrl.h"
#include "kestrix_manager/KXMAgreements.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanelStaticBoxSizer.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMXPMBitmap.h"
#include "kestrix_manager/shell/OptionsSettings.h"
#include "kestrix_manager/shell/ProgramIdentity.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// Shared by the About label and the copy button, so both always show the same version text.
wxString FullVersionText() {
    return wxString::FromUTF8(Util::Update::UpdateHelpers::GetFullVersionString(kxm::kProgramVersionText));
}

} // namespace

wxBEGIN_EVENT_TABLE(KXMPanel_Options, KXMPanel)
    EVT_ACTIVATE(KXMPanel_Options::OnActivate)
    EVT_CHECKBOX(wxID_ANY, KXMPanel_Options::OnCheckBox)
    EVT_RADIOBUTTON(wxID_ANY, KXMPanel_Options::OnCheckBox)
    EVT_BUTTON(wxID_ANY, KXMPanel_Options::OnButton)
    EVT_TEXT(KXMPanel_Options::ID_ALTERNATE_URL, KXMPanel_Options::OnAlternateUrlText)
wxEND_EVENT_TABLE()

KXMPageTool KXMPanel_Options::PageTool() {
    // The second text pairs the page name with a shortcut hint, built here as "Options    Ctrl+O".
    return {"Options", wxString("Options") + "    Ctrl+" + "O", KXMXPMBitmap(OptionsToolImage(), wxColour("#FF00FF"))};
}

KXMPanel_Options::KXMPanel_Options(wxWindow* parent, KXConnection* connection)
    : KXMPanel(parent, connection, PageTool(), 0) {
    // Read before CreateControls, which uses it for the button's label and for whether the
    // alternate location section starts visible; it follows the same setting that turns the
    // alternate location on.
    advancedShown_ = ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, false);
    CreateControls();
    LoadSettings();
}

KXMPanel_Options::~KXMPanel_Options() = default;

void KXMPanel_Options::CreateControls() {
    // One column whose only row and column both grow, so the scrolled window fills the whole page.
    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);
    panel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL);
    // Vertical scrolling only, in units of 20 pixels; ToggleAdvanced converts pixels to these
    // units when it scrolls.
    panel_->SetScrollRate(0, 20);
    grid->Add(panel_, 1, wxEXPAND);
    SetSizer(grid);

    auto* column = new wxBoxSizer(wxVERTICAL);
    panel_->SetSizer(column);

    // About
    auto* about = new KXMPanelStaticBoxSizer(wxVERTICAL, panel_, "About");
    about->Add(new wxStaticText(about->GetStaticBox(), wxID_ANY, "KXM Version:\n\n  " + FullVersionText() + "\n"), 0,
               wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 7);
    about->Add(new wxButton(about->GetStaticBox(), ID_COPY_VERSION, "Copy Version To Clipboard"), 0, wxALL, 7);
    column->Add(about, 0, wxEXPAND | wxALL, 7);

    // General Settings
    auto* general = new KXMPanelStaticBoxSizer(wxVERTICAL, panel_, "General Settings");
    wxWindow* box = general->GetStaticBox();
    autoConnect_ = new wxCheckBox(box, wxID_ANY, "Automatically connect to Kestrix");
    general->Add(autoConnect_, 0, wxALL, 7);
    auto* backupRow = new wxBoxSizer(wxHORIZONTAL);
    autoBackup_ = new wxCheckBox(box, wxID_ANY, "Automatically backup ECU Data from Kestrix");
    backupRow->Add(autoBackup_, 0);
    general->Add(backupRow, 0, wxALL, 7);
    confirmTransfer_ = new wxCheckBox(box, wxID_ANY, "Confirm before transferring files to the Kestrix");
    general->Add(confirmTransfer_, 0, wxALL, 7);
    // This check box governs the two radio buttons below, which start disabled with Ask selected
    // until LoadSettings enables them to match the saved policy.
    firmwarePolicy_ = new wxCheckBox(box, ID_FIRMWARE_POLICY, "When new Kestrix firmware is available: ");
    general->Add(firmwarePolicy_, 0, wxALL, 7);
    auto* choices = new wxBoxSizer(wxHORIZONTAL);
    choices->AddSpacer(21);
    // wxRB_GROUP starts the group, so the two buttons exclude each other.
    askToUpdate_ = new wxRadioButton(box, ID_ASK_TO_UPDATE, "Ask to update", wxDefaultPosition, wxDefaultSize,
                                     wxRB_GROUP);
    updateImmediately_ = new wxRadioButton(box, ID_UPDATE_IMMEDIATELY, "Update immediately");
    askToUpdate_->SetValue(true);
    askToUpdate_->Disable();
    updateImmediately_->Disable();
    choices->Add(askToUpdate_, 0, wxRIGHT, 7);
    choices->Add(updateImmediately_, 0, wxRIGHT, 7);
    general->Add(choices, 0, wxLEFT | wxRIGHT | wxBOTTOM, 7);
    auto* fileButtons = new wxBoxSizer(wxHORIZONTAL);
    fileButtons->Add(new wxButton(box, ID_SHOW_UPDATE_LOG, "Show Update Log"), 0, wxRIGHT, 7);
    fileButtons->Add(new wxButton(box, ID_LICENSE_AGREEMENT, "License Agreement"), 0, wxRIGHT, 7);
    general->Add(fileButtons, 0, wxALL, 7);
    column->Add(general, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);

    // Updates
    auto* updates = new KXMPanelStaticBoxSizer(wxVERTICAL, panel_, "Updates");
    box = updates->GetStaticBox();
    // Kept so ToggleAdvanced can show or hide advancedSection_ inside this box later.
    updatesInner_ = updates;
    betaFirmware_ = new wxCheckBox(box, ID_BETA_FIRMWARE, "Allow beta firmware updates");
    updates->Add(betaFirmware_, 0, wxALL, 7);
    advanced_ = new wxButton(box, ID_ADVANCED, advancedShown_ ? "<< Advanced" : "Advanced >>");
    updates->Add(advanced_, 0, wxALL, 7);
    // The location below its check box, the box's whole width: beside it, a window of
    // the least width left the field room for half an address.
    advancedSection_ = new wxBoxSizer(wxVERTICAL);
    useAlternateUrl_ = new wxCheckBox(box, ID_USE_ALTERNATE_URL, "Use alternate update location:");
    alternateUrl_ = new wxTextCtrl(box, ID_ALTERNATE_URL, wxEmptyString);
    alternateUrl_->SetToolTip("Example: http://www.example.com/path/to/updates/");
    advancedSection_->Add(useAlternateUrl_, 0, wxBOTTOM, 7);
    advancedSection_->Add(alternateUrl_, 0, wxEXPAND);
    updates->Add(advancedSection_, 0, wxEXPAND | wxALL, 7);
    // The section is built in every case and only hidden, so its controls exist for LoadSettings
    // and SaveControls either way.
    updates->Show(advancedSection_, advancedShown_);
    column->Add(updates, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);

    // Sets the scrolled window's virtual size to the column's full height, so the scroll range
    // covers every box.
    panel_->FitInside();
    Layout();
}

void KXMPanel_Options::LoadSettings() {
    // Older settings files said whether to prompt before a firmware update; asking
    // is what the newer setting keeps of that. An existing choice is left alone.
    bool legacy = false;
    // The old key is looked for both as an entry and as a group; deleting whichever is found means
    // the rewrite happens on one load only, not on every activation.
    if (ConfigHasEntry(kxm::kLegacyPromptForFirmwareKey)) {
        ConfigDeleteEntry(kxm::kLegacyPromptForFirmwareKey);
        legacy = true;
    }
    if (ConfigHasGroup(kxm::kLegacyPromptForFirmwareKey)) {
        ConfigDeleteGroup(kxm::kLegacyPromptForFirmwareKey);
        legacy = true;
    }
    if (legacy)
        WriteConfigString(kxm::kWhenNewFirmwareKey, kxm::kFirmwarePrompt);

    // These three default to on when nothing is stored; the beta check below defaults to off.
    autoConnect_->SetValue(ReadConfigBool(kxm::kAutoConnectKey, true));
    autoBackup_->SetValue(ReadConfigBool(kxm::kAutoBackupEcuDataKey, true));
    confirmTransfer_->SetValue(ReadConfigBool(kxm::kConfirmImportingMapsKey, true));

    // The stored policy text is turned into the check box state and at most one radio selection;
    // when neither is selected, the radios keep whatever they show.
    const kxm::FirmwarePolicyControls firmware =
        kxm::FirmwarePolicyFromText(std::string(ReadConfigString(kxm::kWhenNewFirmwareKey, wxString()).utf8_str()));
    firmwarePolicy_->SetValue(firmware.enabled);
    // Called after the check box is set, so the radios' enabled state follows the loaded value
    // rather than the previous one.
    EnableFirmwareChoices();
    if (firmware.selectAsk)
        askToUpdate_->SetValue(true);
    else if (firmware.selectUpdate)
        updateImmediately_->SetValue(true);

    betaFirmware_->SetValue(ReadConfigBool(kxm::kCheckBetaFirmwareKey, false));
    // Loading writes nothing back: ChangeValue sends no text event.
    alternateUrl_->ChangeValue(ReadConfigString(kxm::kAlternateUpdateUrlKey, wxString()));
    SyncAlternateUrlControls();
}

// Takes the check box from the configuration rather than from the control, then enables the text
// field only while that box is checked.
void KXMPanel_Options::SyncAlternateUrlControls() {
    useAlternateUrl_->SetValue(ReadConfigBool(kxm::kUseAlternateUpdateUrlKey, false));
    alternateUrl_->Enable(useAlternateUrl_->GetValue());
}

void KXMPanel_Options::EnableFirmwareChoices() {
    const bool enabled = firmwarePolicy_->GetValue();
    askToUpdate_->Enable(enabled);
    updateImmediately_->Enable(enabled);
}

// Writes every control regardless of which one changed; the alternate location text is not written
// here but in OnAlternateUrlText.
void KXMPanel_Options::SaveControls() {
    WriteConfigBool(kxm::kAutoConnectKey, autoConnect_->GetValue());
    WriteConfigBool(kxm::kConfirmImportingMapsKey, confirmTransfer_->GetValue());
    WriteConfigBool(kxm::kAutoBackupEcuDataKey, autoBackup_->GetValue());
    WriteConfigString(kxm::kWhenNewFirmwareKey,
                      wxString::FromUTF8(kxm::FirmwarePolicyText(firmwarePolicy_->GetValue(),
                                                                 askToUpdate_->GetValue(),
                                                                 updateImmediately_->GetValue())));
    WriteConfigBool(kxm::kCheckBetaFirmwareKey, betaFirmware_->GetValue());
    WriteConfigBool(kxm::kUseAlternateUpdateUrlKey, useAlternateUrl_->GetValue());
}

wxWindow* KXMPanel_Options::MainWindow() {
    return wxGetTopLevelParent(this);
}

// Reloads on activation so changes made elsewhere appear here; a deactivation is ignored.
void KXMPanel_Options::OnActivate(wxActivateEvent& event) {
    if (!event.GetActive())
        return;
    LoadSettings();
    panel_->SetFocus();
}

void KXMPanel_Options::OnCheckBox(wxCommandEvent& event) {
    const int id = event.GetId();
    // Saving must come first, because SyncAlternateUrlControls reads the configuration and would
    // otherwise put the check box back to its old value. Radio buttons are routed here too, so
    // picking one also saves.
    SaveControls();
    SyncAlternateUrlControls();
    // The warning appears only when the alternate location is switched on, not when it is switched
    // off.
    if (id == ID_USE_ALTERNATE_URL && useAlternateUrl_->GetValue())
        PagePrompts().Message(MainWindow(),
                              "Entering an alternate update location should only be done at the instruction of VREX "
                              "Technical Support.",
                              "Warning", wxOK | wxICON_EXCLAMATION);
    // The update location in force may have changed: the start-up checks warn about
    // it and check for a program update there.
    if ((id == ID_BETA_FIRMWARE || id == ID_USE_ALTERNATE_URL) && !alternateUrl_->GetValue().empty())
        SendUiEvent(MainWindow(), EVT_MAIN_STARTUP_CHECKS, wxEmptyString, -1);
    // Keeps the radio buttons' enabled state in step with the firmware check box after a click.
    if (id == ID_FIRMWARE_POLICY)
        EnableFirmwareChoices();
    SyncAlternateUrlControls();
}

void KXMPanel_Options::OnAlternateUrlText(wxCommandEvent&) {
    // Each edit is written immediately; LoadSettings fills the field with ChangeValue, so loading
    // does not trigger this handler.
    WriteConfigString(kxm::kAlternateUpdateUrlKey, alternateUrl_->GetValue());
}

void KXMPanel_Options::OnButton(wxCommandEvent& event) {
    switch (event.GetId()) {
    case ID_SHOW_UPDATE_LOG: {
        const std::string folder(ReadConfigString(kxm::kAppStoragePathKey, wxString()).utf8_str());
        // Points at log.txt in the application storage folder read from the configuration.
        ShowFileInExplorer(folder.c_str(), "log.txt");
        break;
    }
    case ID_LICENSE_AGREEMENT:
        ShowAgreements(this);
        break;
    case ID_ADVANCED:
        ToggleAdvanced();
        break;
    case ID_COPY_VERSION:
        // If the clipboard cannot be opened, nothing is copied and no message is shown. The
        // clipboard takes ownership of the data object passed to SetData.
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(FullVersionText()));
            wxTheClipboard->Close();
        }
        break;
    default:
        break;
    }
}

wxSize KXMPanel_Options::ContentMinSize() const {
    wxSize size = KXMPanel::ContentMinSize();
    // Raises the base minimum to the scrolled content's own minimum, so the frame can size itself
    // to show the whole column.
    if (panel_->GetSizer())
        size.IncTo(panel_->GetSizer()->CalcMin());
    return size;
}

void KXMPanel_Options::ToggleAdvanced() {
    // Freezing the page around the relayout keeps the half-built layout from being drawn while the
    // section is shown or hidden.
    Freeze();
    advancedShown_ = !advancedShown_;
    advanced_->SetLabel(advancedShown_ ? "<< Advanced" : "Advanced >>");
    updatesInner_->Show(advancedSection_, advancedShown_);
    panel_->Layout();
    panel_->FitInside();
    Layout();
    Thaw();
    RefreshTabOrder();
    // What the button opened is in view: the window grows for it as far as the screen
    // allows, and the page scrolls to it for the rest (GTK shows its scroll bar only
    // while the pointer is over the page).
    if (auto* frame = dynamic_cast<KXMFrame*>(wxGetTopLevelParent(this)))
        frame->FitMinimumToPages();
    if (!advancedShown_)
        return;
    // The number of pixels that the field's bottom edge, plus a 7-pixel margin, lies below the
    // visible part of the page.
    const int below = alternateUrl_->GetScreenRect().GetBottom() + 7 - panel_->GetScreenRect().GetBottom();
    if (below > 0) {
        int x = 0, y = 0, stepX = 0, stepY = 0;
        panel_->GetViewStart(&x, &y);
        panel_->GetScrollPixelsPerUnit(&stepX, &stepY);
        // Rounds up to whole scroll units so the field ends fully in view. For example, if below
        // is 17 and stepY is 20, then (17+19)/20 gives 1 unit past the current start. std::max
        // keeps the division away from zero when no vertical rate is set.
        panel_->Scroll(-1, y + (below + stepY - 1) / std::max(stepY, 1));
    }
}
