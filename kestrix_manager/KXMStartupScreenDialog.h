#pragma once
// The preview of a converted startup screen: the information icon, the message and the
// picture as the Kestrix will show it, with OK (Escape answers OK too).
#include <wx/dialog.h>
#include <wx/image.h>

class KXMStartupScreenDialog : public wxDialog {
public:
    KXMStartupScreenDialog(wxWindow* parent, const wxString& message, const wxString& title, const wxImage& image);
    ~KXMStartupScreenDialog() override;
};
