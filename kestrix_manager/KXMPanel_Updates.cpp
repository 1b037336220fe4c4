#include "kestrix_manager/KXMPanel_Updates.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/StandInToolImage.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(KXMPanel_Updates, KXMPanel)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DEVICE_STATE_CHANGED, KXMPanel_Updates::UpdateStatus)
wxEND_EVENT_TABLE()

namespace {
constexpr const char* kNotConnected = "Kestrix not connected.";
}

KXMPanel_Updates::KXMPanel_Updates(wxWindow* parent, KXConnection* connection)
    : KXMPanel(parent, connection, "Updates", wxString("Update Kestrix Firmware") + "    Ctrl+" + "U",
               StandInToolImage(wxColour(50, 140, 70), 'U'), 0) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    state_ = new wxStaticText(this, wxID_ANY, kNotConnected);
    sizer->Add(state_, 0, wxALL | wxEXPAND, 7);
    SetSizer(sizer);
}

KXMPanel_Updates::~KXMPanel_Updates() = default;

void KXMPanel_Updates::UpdateStatus(wxCommandEvent& event) {
    KXConnection* connection = GetConnection();
    wxString line = kNotConnected;
    if (event.GetInt() == 1 && connection)
        line = "Connected (" + wxString::FromUTF8(connection->partNumber()) + ", F/W: " +
               wxString::FromUTF8(connection->firmwareVersion().text) + ")";
    state_->SetLabel(line);
    Layout();
    SendUiEvent(GetOwner(), EVT_MAIN_STATUS_TEXT, line, -1);
    // Stands in for the firmware check: a device found up to date goes on to the
    // automatic ECU data backup.
    if (event.GetInt() == 1 && connection && connection->isConnected())
        PostUiEvent(GetOwner(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
}
