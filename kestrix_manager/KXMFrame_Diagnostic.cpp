// The main window's diagnostic file: the note dialog, the start, the worker that has
// the device build the archive and uploads it, the result and the copy saved on this
// computer. The run itself lives in kestrix_manager/diagnostic (no toolkit).
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel_Updates.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "kestrix_manager/KXMWorkerResult.h"
#include "kestrix_manager/ShowMessageDialog.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/diagnostic/DiagnosticFile.h"
#include "platform/UserFolders.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <mutex>

namespace {

// The folder a diagnostic file was last saved to.
constexpr const char* kDiagnosticSaveFolderKey = "/Diagnostic/SaveFolder";

// Where the save dialog opens: the folder of the last save while it exists, else the
// user's documents folder, else the home folder (never the program's working folder).
wxString DiagnosticSaveFolder() {
    const wxString last = ReadConfigRawString(kDiagnosticSaveFolderKey, wxEmptyString);
    if (!last.empty() && wxFileName::DirExists(last))
        return last;
    const wxString documents = wxString::FromUTF8(platform::UserDocumentsFolder());
    if (!documents.empty() && wxFileName::DirExists(documents))
        return documents;
    return wxFileName::GetHomeDir();
}

// Asks for the note that goes with the upload and whether to keep a copy.
class DiagFileNoteDialog : public wxDialog {
public:
    explicit DiagFileNoteDialog(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "Diagnostic File Note", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, "Add a note for VREX support (optional, max 1000 characters):"),
                   0, wxALL, 10);
        // The toolkit holds only single-line controls to a length: the note is cut to
        // its limit when it is taken.
        note = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 120), wxTE_MULTILINE);
        sizer->Add(note, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        saveCopy = new wxCheckBox(this, wxID_ANY, "Also save a copy on this computer");
        sizer->Add(saveCopy, 0, wxALL, 10);
        sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        SetSizerAndFit(sizer);
        Centre();
        note->SetFocus();
    }
    ~DiagFileNoteDialog() override = default;

    wxTextCtrl* note = nullptr;
    wxCheckBox* saveCopy = nullptr;
};

void ErrorBox(wxWindow* parent, const wxString& message) {
    ShowMessageDialog(parent, message, "Error", wxOK | wxICON_ERROR);
}

} // namespace

bool KXMFrame::IsDiagnosticFileRunning() const { return diagnostic_->Running(); }

void KXMFrame::StartDiagnosticFile(wxCommandEvent&) {
    // One run at a time. A request while one is unfinished changes nothing and waits
    // for nothing; the run under way ends with the Updates page's go-ahead all the same.
    if (diagnostic_->Running() || diagnosticAsking_) {
        wxLogMessage("diagnostic file requested while one is being gathered; request ignored");
        return;
    }
    std::string note;
    bool saveCopy = false;
    // The session flag outlives a device that has gone: without a device there is
    // nothing to write a note about, only the message that it must be connected.
    if (connection_->webSessionActive() && connection_->isConnected()) {
        diagnosticAsking_ = true;
        DiagFileNoteDialog dialog(this);
        if (dialog.ShowModal() == wxID_OK) {
            note = dialog.note->GetValue().Left(kxm::kDiagNoteLimit).utf8_string();
            saveCopy = dialog.saveCopy->GetValue();
        }
        diagnosticAsking_ = false;
    }
    if (!diagnostic_->Begin(note, saveCopy))
        return;
    // Busy from the command on, as every command is; the run ends it.
    if (connection_->isConnected())
        SendBeginBusy(this, diagnosticHold_, wxString::FromUTF8(kxm::kDiagBusyText), 1);
    // The result reaches the window once the worker has ended.
    RequestResultEvent(diagnosticFileWorker_, this, [this](HeldUiEvent& result) { Thread_OnDiagFile(result); });
}

void KXMFrame::Thread_OnDiagFile(HeldUiEvent& outcome) {
    // The run holds the window busy on its own, beside any flow that runs already.
    kxm::BusyHold& busy = diagnosticHold_;
    kxm::DiagnosticFileEvents events;
    events.beginBusy = [this, &busy](const std::string& text) {
        if (!busy.held())
            PostBeginBusy(this, busy, wxString::FromUTF8(text), 1);
    };
    events.progress = [this, &busy](const std::string& text) {
        PostFlowProgress(this, busy, wxString::FromUTF8(text), -1);
    };
    events.endBusy = [this, &busy] { PostEndBusy(this, busy); };
    events.log = [](const std::string& line) { KXMLogMessage(wxString::FromUTF8(line)); };
    std::string archiveName;
    int result = kxm::kDiagNotConnected;
    {
        // The device runs one task at a time: a listing, a backup step or a check that
        // holds the device ends first. The window shows this run meanwhile; a closing
        // window does not wait.
        if (connection_->isConnected())
            events.beginBusy(kxm::kDiagBusyText);
        std::unique_lock<std::mutex> lock(connection_->mutex(), std::defer_lock);
        while (!lock.try_lock() && !stop_.WaitFor(std::chrono::milliseconds(20))) {
        }
        if (lock.owns_lock())
            result = diagnostic_->Run(*connection_, events, archiveName);
    }
    // A device that went while the run waited: the run began nothing of its own.
    events.endBusy();
    outcome.Hold({EVT_MAIN_DIAG_FILE_RESULT, archiveName, result});
}

void KXMFrame::OnDiagnosticFileResult(wxCommandEvent& event) {
    const wxString archiveName = event.GetString();
    // The status bar tells the last run's outcome, not an earlier one's, from the moment
    // its box shows.
    if (const char* status = kxm::DiagnosticStatusText(event.GetInt()))
        PostUiEvent(this, EVT_MAIN_STATUS_TEXT, status, -1);
    switch (event.GetInt()) {
    case kxm::kDiagNotConnected:
        ErrorBox(this, "Kestrix must be connected.");
        break;
    case kxm::kDiagTaskFailed:
        ErrorBox(this, "Your Kestrix firmware does not support this function.");
        break;
    case kxm::kDiagNotRetrieved:
        ErrorBox(this, "Unable to retrieve diagnostic file. Please remove old datalogs or maps from the Kestrix and "
                       "try again.");
        break;
    case kxm::kDiagUploaded:
        if (diagnostic_->SaveCopy())
            SaveDiagnosticFile(archiveName, event.GetInt());
        break;
    case kxm::kDiagUploadFailed:
        if (diagnostic_->SaveCopy()) {
            ShowMessageDialog(this, "The diagnostic file could not be uploaded to VREX.", "Upload Failed",
                              wxOK | wxICON_WARNING);
            SaveDiagnosticFile(archiveName, event.GetInt());
        } else if (ShowMessageDialog(this,
                                     "The diagnostic file could not be uploaded to VREX. Would you like to save it "
                                     "locally?",
                                     "Upload Failed", wxYES_NO | wxICON_WARNING) == wxID_YES) {
            SaveDiagnosticFile(archiveName, event.GetInt());
        }
        break;
    case kxm::kDiagNoSession:
        SaveDiagnosticFile(archiveName, event.GetInt());
        break;
    default:
        break;
    }
    diagnostic_->Finish();
    // The Updates page holds a pending update back until the diagnostic file is done.
    for (KXMPanel* page : GetPages())
        if (dynamic_cast<KXMPanel_Updates*>(page)) {
            PostUiEvent(page, EVT_MAIN_RESUME_PENDING, wxEmptyString, -1);
            break;
        }
}

void KXMFrame::SaveDiagnosticFile(const wxString& proposedName, int result) {
    wxFileDialog dialog(this, "Save diagnostic file", DiagnosticSaveFolder(),
                        wxString::FromUTF8(kxm::ProposedLocalFileName(proposedName.utf8_string())),
                        "Diagnostic files (*.tar.gz)|*.tar.gz", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxFileName chosen(dialog.GetPath());
    const std::string path = chosen.GetFullPath().utf8_string();
    const bool saved = diagnostic_->WriteArchive(path);
    // The status bar tells how the copy went, with the upload before it.
    PostUiEvent(this, EVT_MAIN_STATUS_TEXT, wxString::FromUTF8(kxm::DiagnosticSaveStatusText(result, path, saved)),
                -1);
    if (saved) {
        WriteConfigString(kDiagnosticSaveFolderKey, chosen.GetPath());
        ShowFileInExplorer(chosen.GetPath().utf8_str(), chosen.GetFullName().utf8_str());
        return;
    }
    ErrorBox(this, wxString::FromUTF8(kxm::SaveFailureText(path, diagnostic_->WriteError())));
}
