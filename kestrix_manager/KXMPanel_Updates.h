#pragma once
// The Updates page as the shell knows it: its tool, its status line and the device
// state it is told. The firmware check and update come with the firmware update;
// until then the page only shows the state and passes it to the status bar.
#include "kestrix_manager/KXMPanel.h"

class wxStaticText;

class KXMPanel_Updates : public KXMPanel {
public:
    KXMPanel_Updates(wxWindow* parent, KXConnection* connection);
    ~KXMPanel_Updates() override;

private:
    void UpdateStatus(wxCommandEvent& event);

    wxStaticText* state_;

    wxDECLARE_EVENT_TABLE();
};
