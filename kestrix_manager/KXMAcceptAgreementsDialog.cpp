/*
 * Builds the modal Accept/Exit dialog around the shared agreements view. AddAgreementsView
 * supplies the document and privacy link, and FinishAgreementsDialog lays out the buttons. The
 * view's two pointers are kept so that the destructor can pass them back to ForgetAgreementsView.
 */
#include "kestrix_manager/KXMAcceptAgreementsDialog.h"

#include "kestrix_manager/KXMAgreementsView.h"

#include <wx/button.h>
#include <wx/sizer.h>

wxBEGIN_EVENT_TABLE(KXMAcceptAgreementsDialog, wxDialog)
wxEND_EVENT_TABLE()

KXMAcceptAgreementsDialog::KXMAcceptAgreementsDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(500, 400), AgreementsDialogStyle(),
               "dialog") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    KXMAgreementsView view = AddAgreementsView(this, sizer);
    html_ = view.html;
    link_ = view.link;

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* accept =
        new wxButton(this, wxID_YES, "Accept", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    buttons->Add(accept, 0, wxRIGHT, 7);
    buttons->Add(new wxButton(this, wxID_NO, "Exit", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxRIGHT, 7);
    // Accept is the affirmative answer and Exit the escape one, so Escape ends the modal loop with
    // wxID_NO, which callers read as a refusal.
    SetAffirmativeId(wxID_YES);
    SetEscapeId(wxID_NO);
    FinishAgreementsDialog(this, sizer, buttons, accept);
}

KXMAcceptAgreementsDialog::~KXMAcceptAgreementsDialog() { ForgetAgreementsView({html_, link_}); }
