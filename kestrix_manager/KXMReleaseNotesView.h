#pragma once
// The view of release notes fetched from a web host. It runs no scripts and opens
// nothing but the notes' own in-memory files ("memory:"): no page, style sheet or image
// from anywhere else. A web link of the notes is for the desktop's browser.
#include <wx/html/htmlwin.h>

#include <string>

class KXMReleaseNotesView : public wxHtmlWindow {
public:
    // The notes take the keyboard (Tab reaches them, the arrows scroll them); a frame
    // shows when they have it.
    KXMReleaseNotesView(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& name = "htmlWindow");
    ~KXMReleaseNotesView() override;
    wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override;
};

// An http:// or https:// address.
bool IsWebLink(const wxString& url);
// A page of the notes themselves: an in-memory file, or a path relative to the page shown.
bool IsNotesLink(const wxString& url);

// Opens a web link in the desktop's browser (xdg-open, started from an argument list on
// a thread of its own), and says so in an error box when no browser could be started;
// any other address is ignored.
void OpenWebLinkInBrowser(const std::string& url);

// Adds the in-memory file system handler once.
void EnsureMemoryFileSystem();
// Adds a file of notes to the in-memory file system under `path`, with the media type
// of its name (update::ReleaseNotesMediaType).
void AddNotesMemoryFile(const wxString& path, const void* data, size_t size);
