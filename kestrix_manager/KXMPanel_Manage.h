#pragma once
// The Manage page as the shell knows it: its tool, its state line, and the events the
// main window sends it (device state, automatic ECU data backup, files handed over).
// The device's file list, copying and the ECU data backup come with the device file
// management; until then the page only shows the state and logs what it is asked.
#include "kestrix_manager/KXMPanel.h"

class wxStaticText;

class KXMPanel_Manage : public KXMPanel {
public:
    KXMPanel_Manage(wxWindow* parent, KXConnection* connection);
    ~KXMPanel_Manage() override;

private:
    void OnConnectionChanged(wxCommandEvent& event);
    void OnDeviceConnected(wxCommandEvent& event);
    void OnOpenFilesRequest(wxCommandEvent& event);
    void OnKXCopyFilesFromPC(wxCommandEvent& event);

    wxStaticText* state_;

    wxDECLARE_EVENT_TABLE();
};
