#pragma once
// What both agreements dialogs show above their buttons: the document, the
// privacy-policy link and an empty line.
class wxButton;
class wxDialog;
class wxHtmlWindow;
class wxHyperlinkCtrl;
class wxSizer;

struct KXMAgreementsView {
    wxHtmlWindow* html = nullptr;
    wxHyperlinkCtrl* link = nullptr;
};

// The dialog's style: title bar, system menu and resizable border, no close box.
long AgreementsDialogStyle();

// Adds the view to sizer (the dialog's vertical sizer); the document that cannot
// be shown leaves the view empty and is logged. The link opens in the desktop's browser
// and a failure to start one is told in a box.
KXMAgreementsView AddAgreementsView(wxDialog* dialog, wxSizer* sizer);

// The button row, a 2-pixel spacer, layout and centring; `first`, the dialog's answer,
// is its default button and holds the keyboard, shown, when the dialog opens.
void FinishAgreementsDialog(wxDialog* dialog, wxSizer* sizer, wxSizer* buttons, wxButton* first);
// Undoes what the view added to its HTML window; the dialog's destructor calls it.
void ForgetAgreementsView(const KXMAgreementsView& view);
