/*
 * Shows a newer-version offer while its release notes download on the loader worker.
 * Thread_LoadReleaseNotes fills page_, styleSheet_ and logo_ and sets notesLoaded_. The loader's
 * end notice then posts EVT_MAIN_RELEASE_NOTES_LOADED, and OnReleaseNotesLoaded registers those
 * strings as memory files and points the view at them. closing_ is shared by all of these: it
 * silences the end notice, stops a running transfer, and is set before the destructor joins the
 * loader and removes the memory files.
 */
#include "kestrix_manager/KXMUpgradeDialog.h"

#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMReleaseNotesView.h"
#include "kestrix_manager/KXMShellStorage.h"
#include "kestrix_manager/shell/ProgramUpdateFiles.h"
#include "kestrix_manager/update/KXUpdate_Web.h"
#include "platform/http/HttpDownload.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/html/htmlwin.h>
#include <wx/utils.h>

namespace {

const char* const kMemoryFolder = "kxm-release-notes/";
const char* const kPageName = "kxmreleasenotes.html";
const char* const kStyleSheetName = "RelNotesStyle.css";
const char* const kLogoName = "_kestrix-manager-rgb.png";
// Release notes are a page, a style sheet and a logo: small.
constexpr long long kMaxNotesBytes = 4 << 20;

} // namespace

wxBEGIN_EVENT_TABLE(KXMUpgradeDialog, wxDialog)
    EVT_COMMAND(wxID_ANY, EVT_MAIN_RELEASE_NOTES_LOADED, KXMUpgradeDialog::OnReleaseNotesLoaded)
wxEND_EVENT_TABLE()

KXMUpgradeDialog::KXMUpgradeDialog(wxWindow* parent, const wxString& title, const wxString& message)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(500, 400),
               wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER, "dialog") {
    EnsureMemoryFileSystem();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, message), 0, wxEXPAND | wxALL, 7);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Release notes:"), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
    view_ = new KXMReleaseNotesView(this);
    view_->Bind(wxEVT_HTML_LINK_CLICKED, &KXMUpgradeDialog::OnLinkClicked, this);
    // A placeholder until the loader reports; OnReleaseNotesLoaded replaces it with the notes or a
    // failure text.
    view_->SetPage("<html><body>Loading...</body></html>");
    sizer->Add(view_, 1, wxEXPAND | wxALL, 7);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Do you want to update now?"), 0, wxALL, 7);
    sizer->Add(CreateButtonSizer(wxYES | wxNO), 0, wxALIGN_CENTER | wxALL, 7);
    sizer->AddSpacer(2);
    SetSizer(sizer);
    Layout();
    Centre(wxBOTH);
    SetAffirmativeId(wxID_YES);
    SetEscapeId(wxID_NO);

    // A worker exception lands here: it is logged and notesLoaded_ is cleared, so the end notice
    // shows the failure text instead of a half-filled page.
    loader_.SetFailure([this](const std::string& what) {
        KXMLogMessage(wxString::FromUTF8("the release notes were not loaded: " + what));
        notesLoaded_.store(false);
    });
    // Told once the loader has ended, however it ended: the view then reads what it left.
    loader_.Request([this] { Thread_LoadReleaseNotes(); }, [this] {
        // Once the destructor has begun, no event is posted to a window that is being torn down.
        if (!closing_.load())
            PostUiEvent(this, EVT_MAIN_RELEASE_NOTES_LOADED, wxEmptyString, -1);
    });
}

KXMUpgradeDialog::~KXMUpgradeDialog() {
    // The loader's transfers read closing_ as their abort flag: a stalled one ends at
    // its next progress step, so this wait is short.
    closing_.store(true);
    loader_.Join();
    RemoveMemoryFiles();
}

void KXMUpgradeDialog::Thread_LoadReleaseNotes() {
    platform::http::HttpDownload http(kxm::BuildReleaseNotesUrl(), nullptr, -1, platform::http::kProgressEvents,
                                      &closing_);
    // Caps the transfer at kMaxNotesBytes, 4 << 20 = 4194304 bytes, and keeps the download's other
    // limits as they are.
    platform::http::TransferLimits limits = http.Limits();
    limits.maxBytes = kMaxNotesBytes;
    http.SetLimits(limits);
    notesLoaded_.store(false);
    // Success rests on the page alone; the style sheet and logo results are not checked, so the
    // notes show whatever those downloads return.
    if (webupdate::download_text(http, "/KX-MGR.html", page_, true)) {
        notesLoaded_.store(true);
        webupdate::download_text(http, "/RelNotesStyle.css", styleSheet_, true);
        webupdate::download_text(http, "/_kestrix-manager-rgb.png", logo_, true);
    }
}

void KXMUpgradeDialog::OnReleaseNotesLoaded(wxCommandEvent&) {
    if (closing_.load())
        return;
    reported_ = true;
    if (!view_)
        return;
    // This runs from the loader's end notice, after the worker has ended, so page_, styleSheet_
    // and logo_ are no longer being written.
    if (notesLoaded_.load()) {
        AddMemoryFiles();
        Update();
        view_->LoadPage(wxString("memory:") + kMemoryFolder + kPageName);
        shown_ = true;
    } else {
        view_->SetPage("<html><body>Unable to load release notes.</body></html>");
    }
}

void KXMUpgradeDialog::OnLinkClicked(wxHtmlLinkEvent& event) {
    // A link of the notes opens in the desktop's browser, web addresses only; the view
    // itself stays on the notes.
    const wxString url = event.GetLinkInfo().GetHref();
    OpenWebLinkInBrowser(url.utf8_string());
}

void KXMUpgradeDialog::AddMemoryFiles() {
    if (memoryFilesAdded_)
        return;
    const wxString folder = kMemoryFolder;
    AddNotesMemoryFile(folder + kPageName, page_.data(), page_.size());
    AddNotesMemoryFile(folder + kStyleSheetName, styleSheet_.data(), styleSheet_.size());
    AddNotesMemoryFile(folder + kLogoName, logo_.data(), logo_.size());
    memoryFilesAdded_ = true;
}

void KXMUpgradeDialog::RemoveMemoryFiles() {
    // Nothing is removed when the notes never loaded, so the destructor can call this
    // unconditionally.
    if (!memoryFilesAdded_)
        return;
    const wxString folder = kMemoryFolder;
    wxMemoryFSHandler::RemoveFile(folder + kPageName);
    wxMemoryFSHandler::RemoveFile(folder + kStyleSheetName);
    wxMemoryFSHandler::RemoveFile(folder + kLogoName);
    memoryFilesAdded_ = false;
}
