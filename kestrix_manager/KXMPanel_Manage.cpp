#include "kestrix_manager/KXMPanel_Manage.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/StandInToolImage.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(KXMPanel_Manage, KXMPanel)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DEVICE_STATE_CHANGED, KXMPanel_Manage::OnConnectionChanged)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_AUTO_BACKUP, KXMPanel_Manage::OnDeviceConnected)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_OPEN_FILE, KXMPanel_Manage::OnOpenFilesRequest)
    EVT_COMMAND(wxID_ANY, EVT_MANAGE_COPY_FILES_FROM_PC, KXMPanel_Manage::OnKXCopyFilesFromPC)
wxEND_EVENT_TABLE()

namespace {
constexpr const char* kNotConnected = "Kestrix not connected.";
}

KXMPanel_Manage::KXMPanel_Manage(wxWindow* parent, KXConnection* connection)
    : KXMPanel(parent, connection, "Manage", wxString("Manage Kestrix") + "    Ctrl+" + "G",
               StandInToolImage(wxColour(40, 110, 170), 'M'), 0) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    state_ = new wxStaticText(this, wxID_ANY, kNotConnected);
    sizer->Add(state_, 0, wxALL | wxEXPAND, 7);
    SetSizer(sizer);
}

KXMPanel_Manage::~KXMPanel_Manage() = default;

void KXMPanel_Manage::OnConnectionChanged(wxCommandEvent& event) {
    KXConnection* connection = GetConnection();
    if (event.GetInt() == 1 && connection)
        state_->SetLabel("Kestrix connected: " + wxString::FromUTF8(connection->partNumber()));
    else
        state_->SetLabel(kNotConnected);
    Layout();
}

void KXMPanel_Manage::OnDeviceConnected(wxCommandEvent&) {
    wxLogMessage("ECU data backup check requested");
}

void KXMPanel_Manage::OnOpenFilesRequest(wxCommandEvent& event) {
    auto list = std::make_unique<UiPathList>();
    list->push_back(event.GetString().utf8_string());
    SendUiEventEx(this, EVT_MANAGE_COPY_FILES_FROM_PC, wxEmptyString, -1, std::move(list));
}

void KXMPanel_Manage::OnKXCopyFilesFromPC(wxCommandEvent& event) {
    if (auto list = UiEventPathList(event))
        for (const auto& path : *list)
            wxLogMessage("file to copy to the Kestrix: %s", wxString::FromUTF8(path));
}
