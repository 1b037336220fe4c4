#pragma once
// The agreements document with Accept (ends with wxID_YES) and Exit (wxID_NO; also
// Escape and closing from the system menu).
#include <wx/dialog.h>

class wxHtmlWindow;
class wxHyperlinkCtrl;

class KXMAcceptAgreementsDialog : public wxDialog {
public:
    KXMAcceptAgreementsDialog(wxWindow* parent, const wxString& title);
    ~KXMAcceptAgreementsDialog() override;

    wxHtmlWindow* GetHtmlWindow() const { return html_; }

private:
    wxHtmlWindow* html_ = nullptr;
    wxHyperlinkCtrl* link_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};
