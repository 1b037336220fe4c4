/*
 * Restricts the release-notes HTML view to in-memory pages and sorts the links the notes contain.
 * OnOpeningURL lets the view load only "memory:" addresses, while IsWebLink and IsNotesLink decide
 * whether a clicked address goes to the browser or stays in the notes. Scheme tests ignore case.
 * EnsureMemoryFileSystem registers the handler that serves the files AddNotesMemoryFile stores,
 * each with a media type taken from its path.
 */
#include "kestrix_manager/KXMReleaseNotesView.h"

#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "kestrix_manager/update/ReleaseNotes.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>

namespace {

// Only the text is lowercased, so every prefix passed here must already be lower case.
bool StartsWith(const wxString& text, const char* prefix) { return text.Lower().StartsWith(prefix); }

} // namespace

KXMReleaseNotesView::KXMReleaseNotesView(wxWindow* parent, wxWindowID id, const wxString& name)
    : wxHtmlWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO | wxBORDER_SUNKEN, name) {
    ShowFocusFrame(this);
}

KXMReleaseNotesView::~KXMReleaseNotesView() { ForgetFocusFrame(this); }

wxHtmlOpeningStatus KXMReleaseNotesView::OnOpeningURL(wxHtmlURLType, const wxString& url, wxString*) const {
    return StartsWith(url, "memory:") ? wxHTML_OPEN : wxHTML_BLOCK;
}

bool IsWebLink(const wxString& url) { return StartsWith(url, "http://") || StartsWith(url, "https://"); }

bool IsNotesLink(const wxString& url) {
    if (StartsWith(url, "memory:"))
        return true;
    // A relative path: no scheme before the first "/", "?" or "#", and not "//host".
    if (url.StartsWith("/") || url.StartsWith("\\"))
        return false;
    const size_t colon = url.find(':');
    if (colon == wxString::npos)
        return true;
    // A colon after a "/", "?" or "#" is not a scheme: "notes/a:b.html" has "/" at 5 before the
    // colon at 7 and counts as relative, while "mailto:x" has none of them and is refused.
    const size_t stop = url.find_first_of("/?#");
    return stop != wxString::npos && stop < colon;
}

void OpenWebLinkInBrowser(const std::string& url) {
    if (!IsWebLink(wxString::FromUTF8(url)))
        return;
    OpenInDesktopBrowser(url);
}

void EnsureMemoryFileSystem() {
    if (!wxFileSystem::HasHandlerForPath("memory:x"))
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
}

void AddNotesMemoryFile(const wxString& path, const void* data, size_t size) {
    wxMemoryFSHandler::AddFileWithMimeType(path, data, size,
                                           wxString::FromUTF8(update::ReleaseNotesMediaType(path.utf8_string())));
}
