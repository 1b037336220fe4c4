/*
 * Default prompts of the Manage page, each shown modally, and the one installed instance that
 * PagePrompts returns. That instance is created on first use and replaced by SetPagePrompts, which
 * hands back the one it displaces. ErrorBoxLater queues an error box through that instance, to run
 * from the event loop.
 */
#include "kestrix_manager/KXMPagePrompts.h"

#include "kestrix_manager/KxmPendingOpsDialog.h"
#include "kestrix_manager/ShowMessageDialog.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/window.h>

int KXMPagePrompts::Message(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    return ShowMessageDialog(parent, message, caption, style);
}

bool KXMPagePrompts::ChooseFiles(wxWindow* parent, const wxString& message, const wxString& folder,
                                 const wxString& wildcard, bool multiple, wxArrayString& paths) {
    wxFileDialog dialog(parent, message, folder, wxEmptyString, wildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0));
    if (dialog.ShowModal() != wxID_OK)
        return false;
    // The paths are filled only on OK, so a cancel leaves the caller's paths as they were.
    paths.clear();
    dialog.GetPaths(paths);
    return true;
}

bool KXMPagePrompts::ChooseFolder(wxWindow* parent, const wxString& message, const wxString& folder,
                                  wxString& chosen) {
    wxDirDialog dialog(parent, message, folder, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetPath();
    return true;
}

PendingOpsAnswer KXMPagePrompts::PendingOperations(wxWindow* parent, const webapi::UpdateCheckResult& result,
                                                  bool firmwareOnly) {
    KxmPendingOpsDialog dialog(parent, result, firmwareOnly);
    PendingOpsAnswer answer;
    answer.proceed = dialog.ShowModal() == wxID_OK;
    // The dialog's choices are read only when the user proceeds; otherwise the answer keeps its
    // defaults.
    if (answer.proceed) {
        answer.installFirmware = dialog.install_firmware;
        answer.uploadDiagnostics = dialog.upload_diagnostics;
    }
    return answer;
}

namespace {
std::unique_ptr<KXMPagePrompts>& Installed() {
    static std::unique_ptr<KXMPagePrompts> prompts = std::make_unique<KXMPagePrompts>();
    return prompts;
}
} // namespace

KXMPagePrompts& PagePrompts() { return *Installed(); }

std::unique_ptr<KXMPagePrompts> SetPagePrompts(std::unique_ptr<KXMPagePrompts> prompts) {
    // A null install puts back a fresh default, so PagePrompts always has an instance to return.
    if (!prompts)
        prompts = std::make_unique<KXMPagePrompts>();
    std::swap(Installed(), prompts);
    return prompts;
}

void ErrorBoxLater(const std::string& text, const std::string& caption, ErrorBoxOwner owner) {
    if (!wxTheApp)
        return;
    // The texts are captured by value, because the box runs after this call has returned.
    wxTheApp->CallAfter([text, caption, owner] {
        // The top window is looked up when the box runs, not when it is queued.
        wxWindow* parent = owner == ErrorBoxOwner::TopWindow ? wxTheApp->GetTopWindow() : nullptr;
        PagePrompts().Message(parent, wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_ERROR);
    });
}
