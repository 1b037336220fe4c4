#pragma once
// The agreements document to read again, with one OK button.
#include <wx/dialog.h>

class wxHtmlWindow;
class wxHyperlinkCtrl;

class KXMReadAgreementsDialog : public wxDialog {
public:
    KXMReadAgreementsDialog(wxWindow* parent, const wxString& title);
    ~KXMReadAgreementsDialog() override;

    wxHtmlWindow* GetHtmlWindow() const { return html_; }

private:
    wxHtmlWindow* html_ = nullptr;
    wxHyperlinkCtrl* link_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};
