#pragma once
// The one seam through which the Manage page asks the user: message boxes and the file
// and folder choosers. The program shows the toolkit's dialogs; GUI tests install a
// script that answers and records them.
#include <wx/arrstr.h>
#include <wx/string.h>

#include <memory>

class wxWindow;

class KXMPagePrompts {
public:
    virtual ~KXMPagePrompts() = default;
    // A modal message box; the id of the button that closed it (wxID_OK, wxID_CANCEL,
    // wxID_YES, wxID_NO).
    virtual int Message(wxWindow* parent, const wxString& message, const wxString& caption, long style);
    // A file chooser opening files; false when cancelled, else the chosen paths.
    virtual bool ChooseFiles(wxWindow* parent, const wxString& message, const wxString& folder,
                             const wxString& wildcard, bool multiple, wxArrayString& paths);
    // A folder chooser; false when cancelled, else the chosen folder.
    virtual bool ChooseFolder(wxWindow* parent, const wxString& message, const wxString& folder, wxString& chosen);
};

// The prompts in use.
KXMPagePrompts& PagePrompts();
// Installs prompts (null: the toolkit's dialogs again); returns the previous ones.
std::unique_ptr<KXMPagePrompts> SetPagePrompts(std::unique_ptr<KXMPagePrompts> prompts);
