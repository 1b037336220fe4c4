#include "kestrix_manager/KXMAgreementsView.h"

#include "kestrix_manager/Agreements.h"

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

long AgreementsDialogStyle() {
    return wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER;
}

KXMAgreementsView AddAgreementsView(wxDialog* dialog, wxSizer* sizer) {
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

    view.link = new wxHyperlinkCtrl(dialog, wxID_ANY, "Click here to read more about our privacy policy.",
                                    wxString::FromUTF8(kxm::PrivacyPolicyUrl()), wxDefaultPosition,
                                    wxDefaultSize, wxHL_CONTEXTMENU | wxBORDER_NONE | wxHL_ALIGN_LEFT,
                                    "hyperlink");
    sizer->Add(view.link, 0, wxALL, 5);

    sizer->Add(new wxStaticText(dialog, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                "staticText"),
               0, wxALL, 7);
    return view;
}

void FinishAgreementsDialog(wxDialog* dialog, wxSizer* sizer, wxSizer* buttons) {
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 7);
    sizer->AddSpacer(2);
    dialog->Layout();
    dialog->Centre();
}
