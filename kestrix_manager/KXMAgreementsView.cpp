#include "kestrix_manager/KXMAgreementsView.h"

#include "kestrix_manager/KXMFocusShown.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMReleaseNotesView.h"
#include "kestrix_manager/shell/Agreements.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/htmlfilt.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stream.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

// Reads .htm and .html files as HTML whatever the system's type database calls
// them (some map .htm to XHTML, which the view would show as source text).
class HtmlFileFilter : public wxHtmlFilter {
public:
    bool CanRead(const wxFSFile& file) const override {
        const wxString ext = wxFileName(file.GetLocation()).GetExt().Lower();
        return ext == "htm" || ext == "html";
    }
    wxString ReadFile(const wxFSFile& file) const override {
        wxInputStream* in = file.GetStream();
        if (!in)
            return wxString();
        std::string bytes;
        char buffer[4096];
        while (in->CanRead()) {
            in->Read(buffer, sizeof buffer);
            const size_t n = in->LastRead();
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
        // Documents written on Windows are often in its Western code page.
        if (text.empty() && !bytes.empty())
            text = wxString(bytes.data(), wxCSConv("windows-1252"), bytes.size());
        return text;
    }
};

void AddHtmlFileFilter() {
    static std::once_flag once;
    std::call_once(once, [] { wxHtmlWindow::AddFilter(new HtmlFileFilter); });
}

} // namespace

long AgreementsDialogStyle() {
    return wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER;
}

KXMAgreementsView AddAgreementsView(wxDialog* dialog, wxSizer* sizer) {
    AddHtmlFileFilter();
    KXMAgreementsView view;
    view.html = new wxHtmlWindow(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxHW_DEFAULT_STYLE | wxBORDER_SUNKEN, "htmlWindow");
    const wxString path = wxString::FromUTF8(kxm::AgreementsDocumentPath());
    bool shown = false;
    if (wxFileName::FileExists(path)) {
        wxLogNull quiet;  // the toolkit's own error box would stand in front of the gate
        shown = view.html->LoadPage(wxFileSystem::FileNameToURL(wxFileName(path)));
    }
    if (!shown)
        wxLogWarning("cannot show the agreements document %s", path);
    sizer->Add(view.html, 1, wxEXPAND | wxALL, 7);
    // The document takes the keyboard for scrolling: a frame shows when it has it.
    ShowFocusFrame(view.html);

    view.link = new wxHyperlinkCtrl(dialog, wxID_ANY, "Click here to read more about our privacy policy.",
                                    wxString::FromUTF8(kxm::PrivacyPolicyUrl()), wxDefaultPosition,
                                    wxDefaultSize, wxHL_CONTEXTMENU | wxBORDER_NONE | wxHL_ALIGN_LEFT,
                                    "hyperlink");
    // Opened as the program opens every web link, so that a browser that cannot be
    // started is told in a box, not on the terminal alone.
    view.link->Bind(wxEVT_HYPERLINK,
                    [](wxHyperlinkEvent& event) { OpenWebLinkInBrowser(event.GetURL().utf8_string()); });
    sizer->Add(view.link, 0, wxALL, 5);

    sizer->Add(new wxStaticText(dialog, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                "staticText"),
               0, wxALL, 7);
    return view;
}

void FinishAgreementsDialog(wxDialog* dialog, wxSizer* sizer, wxSizer* buttons, wxButton* first) {
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 7);
    // The keyboard starts on the dialog's answer, and shows it: Enter presses it.
    first->SetDefault();
    ShowFocusFromStart(dialog, first);
    sizer->AddSpacer(2);
    dialog->Layout();
    dialog->Centre();
    // On a first start the window manager places the main window only after it shows,
    // and the dialog, centred over where the window seemed to be, would stay at the
    // screen's corner: while it is up it stays centred over its parent's last place.
    auto placedOver = std::make_shared<wxRect>();
    dialog->Bind(wxEVT_IDLE, [dialog, placedOver](wxIdleEvent& event) {
        event.Skip();
        wxWindow* parent = dialog->GetParent();
        if (!parent || !parent->IsShown() || !dialog->IsShown())
            return;
        const wxRect area = parent->GetScreenRect();
        if (area == *placedOver)
            return;
        *placedOver = area;
        dialog->CentreOnParent();
    });
}

void ForgetAgreementsView(const KXMAgreementsView& view) { ForgetFocusFrame(view.html); }
