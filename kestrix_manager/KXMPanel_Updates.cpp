#include "kestrix_manager/KXMPanel_Updates.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMReleaseNotesView.h"
#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMXPMBitmap.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/fs_mem.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>
#include <wx/wrapsizer.h>
#include <wx/frame.h>

wxBEGIN_EVENT_TABLE(KXMPanel_Updates, KXMPanel)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_DEVICE_STATE_CHANGED, KXMPanel_Updates::UpdateStatus)
    EVT_COMMAND(wxID_ANY, EVT_UPDATES_CHECK_FIRMWARE, KXMPanel_Updates::OnCheckForUpdate)
    EVT_COMMAND(wxID_ANY, EVT_UPDATES_CHECK_FINISHED, KXMPanel_Updates::OnFinishCheckUpdate)
    EVT_COMMAND(wxID_ANY, EVT_UPDATES_UPDATE_FINISHED, KXMPanel_Updates::OnFinishUpdating)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_RESUME_PENDING, KXMPanel_Updates::StartPendingOperations)
    EVT_MENU(KXMPanel_Updates::ID_SUPPORT_OPTIONS, KXMPanel_Updates::OnSupportOptions)
    EVT_CHECKBOX(wxID_ANY, KXMPanel_Updates::OnOfflineMode)
    EVT_MENU(wxID_ANY, KXMPanel_Updates::OnCommand)
    EVT_BUTTON(wxID_ANY, KXMPanel_Updates::OnCommand)
    EVT_ACTIVATE(KXMPanel_Updates::OnActivate)
wxEND_EVENT_TABLE()

namespace {

const char* const kApplicationName = "Kestrix Manager";
const char* const kFirmwareReleaseNotesFolder = "kxm-firmware-release-notes/";
const char* const kNotConnected = "Kestrix not connected.";
const char* const kConnectForNotes = "<html><body>Connect Kestrix to view firmware release notes...</body></html>";
const char* const kNoNotes = "<html><body>Unable to retrieve release notes.</body></html>";
const char* const kLoadingNotes = "<html><body>Loading...</body></html>";

} // namespace

KXMPageTool KXMPanel_Updates::PageTool() {
    return {"Updates", wxString("Update Kestrix Firmware") + "    Ctrl+" + "U",
            KXMXPMBitmap(UpdatesToolImage(), wxColour("#FF00FF"))};
}

KXMPanel_Updates::KXMPanel_Updates(wxWindow* parent, KXConnection* connection)
    : KXMPanel(parent, connection, PageTool(), 0),
      channels_(update::StandardFirmwareChannels()),
      openLink_(OpenWebLinkInBrowser) {
    (void)kApplicationName;
    storagePath_ = std::filesystem::path(ReadConfigString("/Globals/AppStoragePath", "").utf8_string());
    InitWorkerSupport();
    CreateControls();
}

void KXMPanel_Updates::CreateControls() {
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    statusText_ = new wxStaticText(this, wxID_ANY, kNotConnected);
    row->Add(statusText_, 1, wxALIGN_CENTER_VERTICAL);
    actionButton_ = new wxButton(this, ID_ACTION, kCheckLabel);
    actionButton_->SetToolTip(wxString("Update firmware on the Kestrix") + "    Ctrl+" + "F");
    row->Add(actionButton_, 0);
    mainSizer->Add(row, 0, wxEXPAND | wxALL, 7);

    EnsureMemoryFileSystem();
    auto* view = new KXMReleaseNotesView(this, ID_RELEASE_NOTES, "wxWebView");
    view->Bind(wxEVT_HTML_LINK_CLICKED, &KXMPanel_Updates::OnNotesLink, this);
    releaseNotesView_ = view;
    SetNotesPage(kConnectForNotes);
    mainSizer->Add(releaseNotesView_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);

    supportOptionsBox_ = new wxStaticBoxSizer(wxVERTICAL, this, "Support options");
    // Wraps on a narrow window, so that no option is cut off.
    auto* options = new wxWrapSizer(wxHORIZONTAL);
    exitUpdaterButton_ = new wxButton(supportOptionsBox_->GetStaticBox(), ID_EXIT_UPDATER, "Exit updater mode");
    options->Add(exitUpdaterButton_, 0, wxEXPAND);
    options->AddStretchSpacer(1);
    offlineCheckBox_ = new wxCheckBox(supportOptionsBox_->GetStaticBox(), ID_OFFLINE, "Offline mode");
    offlineCheckBox_->SetValue(ReadConfigBool("/Globals/Offline", false));
    options->Add(offlineCheckBox_, 0, wxEXPAND);
    options->AddSpacer(14);
    forceUpdateCheckBox_ = new wxCheckBox(supportOptionsBox_->GetStaticBox(), ID_FORCE_UPDATE, "Force firmware update");
    forceUpdateCheckBox_->SetToolTip("This will force an Kestrix to update even if it is running current firmware.");
    options->Add(forceUpdateCheckBox_, 0, wxEXPAND);
    options->AddSpacer(14);
    options->Add(new wxButton(supportOptionsBox_->GetStaticBox(), ID_RELOAD_NOTES, "Reload release notes"), 0, wxEXPAND);
    supportOptionsBox_->Add(options, 1, wxEXPAND | wxALL, 7);
    mainSizer->Add(supportOptionsBox_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);

    mainSizer->Show(supportOptionsBox_, false);
    // Nothing to act on until a device is connected.
    actionButton_->Disable();
    exitUpdaterButton_->Disable();
    SetSizer(mainSizer);
    Layout();
}

bool KXMPanel_Updates::Layout() {
    const bool done = KXMPanel::Layout();
    // The support options wrap to the page's width, and their sizer learns the height
    // of its rows only by laying them out: the first pass after they show (none while
    // hidden) or after they wrap anew gives them too little, and a second gives what
    // they need.
    if (done && supportOptionsShown_ && supportOptionsBox_->GetSize().y < supportOptionsBox_->CalcMin().y)
        return KXMPanel::Layout();
    return done;
}

KXMPanel_Updates::~KXMPanel_Updates() {
    for (WorkerSlot* worker : {&checkWorker_, &updateWorker_, &reportWorker_, &exitUpdaterWorker_})
        worker->Join();
    RemoveReleaseNotesFiles();
}

bool KXMPanel_Updates::IsDeviceConnected() const {
    KXConnection* connection = GetConnection();
    return connection && connection->isConnected();
}

void KXMPanel_Updates::SetNotesPage(const wxString& html) {
    releaseNotesView_->SetPage(html);
    shownNotes_ = html;
}

void KXMPanel_Updates::SetToolIcon(bool attention) {
    attentionIcon_ = attention;
    auto* frame = wxDynamicCast(GetOwner(), wxFrame);
    wxToolBar* tools = frame ? frame->GetToolBar() : nullptr;
    if (!tools || !tools->FindById(kToolId))
        return;
    tools->SetToolNormalBitmap(
        kToolId, KXMXPMBitmap(attention ? UpdatesAttentionToolImage() : UpdatesToolImage(), wxColour("#FF00FF")));
}

void KXMPanel_Updates::EnableButtons() {
    const bool enable = IsDeviceConnected() && !checkRunning_.load();
    exitUpdaterButton_->Enable(enable);
    actionButton_->Enable(enable);
}

void KXMPanel_Updates::UpdateStatus(wxCommandEvent& event) {
    actionButton_->Disable();
    exitUpdaterButton_->Disable();
    KXConnection* connection = GetConnection();
    if (event.GetInt() == 1 && connection) {
        statusText_->SetLabel("Connected (" + wxString::FromUTF8(connection->generation()) + ", F/W: " +
                              wxString::FromUTF8(connection->firmwareVersion().text) + ")");
        // The check this connect starts fetches the device's notes: the view no longer
        // asks for a device that is connected.
        if (shownNotes_ == kConnectForNotes)
            SetNotesPage(kLoadingNotes);
        PostUiEvent(this, EVT_UPDATES_CHECK_FIRMWARE, wxEmptyString, -1);
        return;
    }
    if (connection)
        connection->setWebSessionActive(false);
    // A device that goes away during an update comes back by itself; the page waits
    // (and looks again when the update ends).
    if (connection && connection->updateInProgress())
        return;
    ShowNotConnected();
}

void KXMPanel_Updates::ShowNotConnected() {
    SendUiEvent(GetOwner(), EVT_MAIN_STATUS_TEXT, wxEmptyString, -1);
    statusText_->SetLabel(kNotConnected);
    actionButton_->SetLabel(kCheckLabel);
    Layout();
    releaseNotes_.clear();
    SetToolIcon(false);
    SetNotesPage(kConnectForNotes);
    RemoveReleaseNotesFiles();
}

void KXMPanel_Updates::ShowNotesAfterCheck() {
    if (IsShown()) {
        LoadReleaseNotes();
        return;
    }
    // Notes found wait for the page to be shown; none found must not leave the view
    // asking for a device that is connected, nor loading notes that will not come.
    if (IsDeviceConnected() && !releaseNotes_.waiting() &&
        (shownNotes_ == kConnectForNotes || shownNotes_ == kLoadingNotes))
        SetNotesPage(kNoNotes);
}

void KXMPanel_Updates::OnActivate(wxActivateEvent& event) {
    EnableButtons();
    offlineCheckBox_->SetValue(ReadConfigBool("/Globals/Offline", false));
    if (event.GetActive() && IsDeviceConnected() && releaseNotes_.waiting())
        LoadReleaseNotes();
}

void KXMPanel_Updates::OnCommand(wxCommandEvent& event) {
    if (!IsShown())
        return;
    switch (event.GetId()) {
    case ID_ACTION:
        OnActionButton();
        break;
    case ID_EXIT_UPDATER:
        OnExitUpdaterMode();
        break;
    case ID_RELOAD_NOTES:
        ReloadReleaseNotes();
        break;
    default:
        break;
    }
}

void KXMPanel_Updates::OnActionButton() {
    if (!IsDeviceConnected())
        return;
    // During an update the shortcut must not reach the running worker (joining it here
    // would freeze the window until the update ends).
    if (GetConnection()->updateInProgress())
        return;
    if (ReadConfigBool("/Globals/KXMUpdatePending", false) && !supportOptionsShown_) {
        const int answer = PagePrompts().Message(
            GetOwner(),
            "Firmware updates are disabled until Kestrix Manager is updated to the latest version, to ensure "
            "compatibility with the latest firmware.\n\nWould you like to start the Kestrix Manager update?",
            "Notice", wxYES_NO | wxICON_INFORMATION);
        // The check begins busy in this handler, before another key is taken.
        if (answer == wxID_YES)
            SendUiEvent(GetOwner(), EVT_MAIN_STARTUP_CHECKS, wxEmptyString, -1);
        return;
    }
    if (actionButton_->GetLabel() == kCheckLabel) {
        StartFirmwareCheck();
        return;
    }
    // The check's findings are still being written.
    if (checkRunning_.load())
        return;
    if (diagnosticUploadPending_) {
        updateDeferred_ = true;
        return;
    }
    StartUpdateWorker();
}

void KXMPanel_Updates::OnExitUpdaterMode() {
    if (!IsDeviceConnected()) {
        PagePrompts().Message(GetOwner(), "Kestrix must be connected.", "Error", wxOK | wxICON_ERROR);
        return;
    }
    // The update worker holds the connection for its whole run; one exit at a time.
    if (GetConnection()->updateInProgress() || exitUpdaterRunning_)
        return;
    exitUpdaterRunning_ = true;
    exitUpdaterButton_->Disable();
    SendBeginBusy(GetOwner(), exitUpdaterBusy_, "Exiting updater mode...", 1);
    StartExitUpdaterWorker();
}

void KXMPanel_Updates::OnExitUpdaterModeEnded() {
    exitUpdaterRunning_ = false;
    SendEndBusy(GetOwner(), exitUpdaterBusy_);
    EnableButtons();
    // No lock is held while the notice is open: the device may come back and be listed.
    PagePrompts().Message(GetOwner(), "Kestrix has exited updater mode.", "Notice", wxOK | wxICON_INFORMATION);
}

void KXMPanel_Updates::OnSupportOptions(wxCommandEvent&) {
    KXConnection* connection = GetConnection();
    if ((connection && connection->updateInProgress()) || !IsShown())
        return;
    supportOptionsShown_ = !supportOptionsShown_;
    GetSizer()->Show(supportOptionsBox_, supportOptionsShown_);
    Layout();
    RefreshTabOrder();
    exitUpdaterButton_->Enable(IsDeviceConnected() && !checkRunning_.load());
    if (supportOptionsShown_)
        PagePrompts().Message(GetOwner(),
                              "Enabled firmware update support options.\n\nWARNING: DO NOT EXIT UPDATER MODE unless "
                              "instructed to do so by VREX Technical Support.",
                              "Warning", wxOK | wxICON_EXCLAMATION);
}

void KXMPanel_Updates::OnOfflineMode(wxCommandEvent& event) {
    if (event.GetId() != ID_OFFLINE)
        return;
    WriteConfigBool("/Globals/Offline", offlineCheckBox_->GetValue());
    PostUiEvent(GetOwner(), EVT_MAIN_UPDATE_TITLE, wxEmptyString, -1);
}

void KXMPanel_Updates::ReloadReleaseNotes() {
    const wxString url = releaseNotesView_->GetOpenedPage();
    if (!url.empty()) {
        releaseNotesView_->LoadPage(url);
        shownNotes_ = url;
    }
}

void KXMPanel_Updates::OnNotesLink(wxHtmlLinkEvent& event) {
    const wxString url = event.GetLinkInfo().GetHref();
    if (IsWebLink(url)) {
        // The view stays on the notes; the browser shows the web page.
        if (openLink_)
            openLink_(url.utf8_string());
        return;
    }
    if (IsNotesLink(url)) {
        event.Skip();  // another file of the notes: loads in the view
        return;
    }
    // Anything else (file:, javascript:, other schemes) is not followed.
}

void KXMPanel_Updates::LoadReleaseNotes() {
    std::string page;
    update::ReleaseNotesFiles files;
    if (!releaseNotes_.take(page, files)) {
        SetNotesPage(kNoNotes);
        return;
    }
    SetNotesPage(kLoadingNotes);
    RemoveReleaseNotesFiles();
    for (const auto& file : files) {
        const wxString path = wxString(kFirmwareReleaseNotesFolder) + wxString::FromUTF8(file.name);
        AddNotesMemoryFile(path, file.content.data(), file.content.size());
        releaseNotesMemoryFiles_.push_back(path);
    }
    const wxString url = wxString("memory:") + kFirmwareReleaseNotesFolder + wxString::FromUTF8(page);
    Update();
    releaseNotesView_->LoadPage(url);
    shownNotes_ = url;
}

void KXMPanel_Updates::RemoveReleaseNotesFiles() {
    for (const wxString& path : releaseNotesMemoryFiles_)
        wxMemoryFSHandler::RemoveFile(path);
    releaseNotesMemoryFiles_.clear();
}
