#pragma once
// The program-update window: the offer of a newer version with its release notes and
// the question whether to update now (Yes, or No / Escape). The notes load on a
// worker of the window and are shown from memory in an HTML view that runs no scripts
// and opens nothing but memory: files; a web link of the notes opens in the desktop
// browser.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <wx/dialog.h>

#include <atomic>
#include <memory>
#include <string>

class wxHtmlLinkEvent;
class wxHtmlWindow;

class KXMUpgradeDialog : public wxDialog {
public:
    KXMUpgradeDialog(wxWindow* parent, const wxString& title, const wxString& message);
    // Stops the loader (a stalled transfer ends within about a second) and waits for it.
    ~KXMUpgradeDialog() override;

    wxHtmlWindow* GetReleaseNotesView() const { return view_; }
    // The notes arrived and are in the view; for tests.
    bool ReleaseNotesShown() const { return shown_; }
    // The loader has reported; for tests.
    bool ReleaseNotesReported() const { return reported_; }

private:
    void Thread_LoadReleaseNotes();
    void OnReleaseNotesLoaded(wxCommandEvent& event);
    void OnLinkClicked(wxHtmlLinkEvent& event);
    void AddMemoryFiles();
    void RemoveMemoryFiles();

    std::atomic<bool> notesLoaded_{false};
    std::string page_;
    std::string styleSheet_;
    std::string logo_;
    bool memoryFilesAdded_ = false;
    wxHtmlWindow* view_ = nullptr;
    // Its failure (an exception) ends the load as a load without notes does.
    WorkerSlot loader_{"release notes"};
    std::atomic<bool> closing_{false};
    bool shown_ = false;
    bool reported_ = false;

    wxDECLARE_EVENT_TABLE();
};
