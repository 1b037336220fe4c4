/*
 * Shows the agreements view in a 500 by 400 dialog whose only button is OK. The constructor builds
 * the view through the shared agreements helpers and keeps its HTML window and link, and the
 * destructor hands that same pair back to ForgetAgreementsView.
 */
#include "kestrix_manager/KXMReadAgreementsDialog.h"

#include "kestrix_manager/KXMAgreementsView.h"

#include <wx/button.h>
#include <wx/sizer.h>

wxBEGIN_EVENT_TABLE(KXMReadAgreementsDialog, wxDialog)
wxEND_EVENT_TABLE()

KXMReadAgreementsDialog::KXMReadAgreementsDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(500, 400), AgreementsDialogStyle(),
               "dialog") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    KXMAgreementsView view = AddAgreementsView(this, sizer);
    html_ = view.html;
    link_ = view.link;
    SetAffirmativeId(wxID_OK);
    wxSizer* buttons = CreateStdDialogButtonSizer(wxOK);
    FinishAgreementsDialog(this, sizer, buttons, static_cast<wxButton*>(FindWindow(wxID_OK)));
}

KXMReadAgreementsDialog::~KXMReadAgreementsDialog() { ForgetAgreementsView({html_, link_}); }
