#pragma once
// The Options page: the program's version and the user preferences that the
// connect code, the Manage page and the firmware update read. Every change is
// written to the settings at once (there is no Apply); activation reloads the
// controls, so changes made elsewhere show.
#include "kestrix_manager/KXMPanel.h"

class KXConnection;
class wxActivateEvent;
class wxButton;
class wxCheckBox;
class wxRadioButton;
class wxScrolledWindow;
class wxSizer;
class wxTextCtrl;

class KXMPanel_Options : public KXMPanel {
public:
    // Control ids; the first three check boxes of "General Settings" have none.
    enum {
        ID_FIRMWARE_POLICY = 6301,
        ID_ASK_TO_UPDATE = 6302,
        ID_UPDATE_IMMEDIATELY = 6303,
        ID_SHOW_UPDATE_LOG = 6305,
        ID_LICENSE_AGREEMENT = 6306,
        ID_BETA_FIRMWARE = 6307,
        ID_ADVANCED = 6308,
        ID_USE_ALTERNATE_URL = 6309,
        ID_ALTERNATE_URL = 6310,
        ID_COPY_VERSION = 6312,
    };

    // The page's toolbar tool, without building the page.
    static KXMPageTool PageTool();
    KXMPanel_Options(wxWindow* parent, KXConnection* connection);
    ~KXMPanel_Options() override;
    // The content of its scrolled area, whole.
    wxSize ContentMinSize() const override;

    // Legacy migration, then every control from the settings.
    void LoadSettings();
    // "Use alternate update location:" from the settings; the location field is
    // enabled exactly while it is checked.
    void SyncAlternateUrlControls();

    bool IsAdvancedShown() const { return advancedShown_; }

private:
    void CreateControls();
    void OnActivate(wxActivateEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnAlternateUrlText(wxCommandEvent& event);
    void SaveControls();
    void EnableFirmwareChoices();
    void ToggleAdvanced();
    wxWindow* MainWindow();

    bool advancedShown_ = false;
    wxScrolledWindow* panel_ = nullptr;
    wxCheckBox* autoConnect_ = nullptr;
    wxCheckBox* confirmTransfer_ = nullptr;
    wxCheckBox* autoBackup_ = nullptr;
    wxRadioButton* askToUpdate_ = nullptr;
    wxRadioButton* updateImmediately_ = nullptr;
    wxCheckBox* firmwarePolicy_ = nullptr;
    wxCheckBox* betaFirmware_ = nullptr;
    wxButton* advanced_ = nullptr;
    wxSizer* updatesInner_ = nullptr;
    wxSizer* advancedSection_ = nullptr;
    wxCheckBox* useAlternateUrl_ = nullptr;
    wxTextCtrl* alternateUrl_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};
