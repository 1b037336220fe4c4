#pragma once
// The one seam through which the pages ask the user: message boxes, the file and
// folder choosers and the pending-operations question. The program shows the
// toolkit's dialogs; GUI tests install a script that answers and records them.
#include <wx/arrstr.h>
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class wxEvtHandler;
class wxWindow;
namespace webapi {
struct UpdateCheckResult;
}

// What the pending-operations question answered: Proceed (else skipped), and which of
// the offered operations stayed ticked.
struct PendingOpsAnswer {
    bool proceed = false;
    bool installFirmware = false;
    bool uploadDiagnostics = false;
};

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
    // The operations a firmware check offers (the pending-operations dialog).
    virtual PendingOpsAnswer PendingOperations(wxWindow* parent, const webapi::UpdateCheckResult& result,
                                               bool firmwareOnly);
};

// The prompts in use.
KXMPagePrompts& PagePrompts();
// Installs prompts (null: the toolkit's dialogs again); returns the previous ones.
std::unique_ptr<KXMPagePrompts> SetPagePrompts(std::unique_ptr<KXMPagePrompts> prompts);

// Whose error box ErrorBoxLater shows: the program's main window's, or none.
enum class ErrorBoxOwner { TopWindow, None };
// An error box, from any thread: shown through the prompts in use on the GUI thread
// once it is free; the caller does not wait for it. Nothing when there is no app.
void ErrorBoxLater(const std::string& text, const std::string& caption, ErrorBoxOwner owner);

// A question from a worker: `ask` runs on the GUI thread (queued to `gui`) with `parent`,
// and the worker waits for what it returns. When `stop` is set (before, or while it
// waits) or `parent` is being destroyed, the answer is `onStop` and nothing is shown.
// `parent` lives as long as `gui` does (it is `gui`, or owns it): a question still
// queued goes with `gui`. The owner stops and joins the asking worker before `gui` goes.
// Only plain pointers and the standard library's objects cross threads here: no toolkit
// object is made, copied or destroyed on the worker.
int AskOnGuiThread(wxEvtHandler* gui, wxWindow* parent, const std::atomic<bool>* stop, int onStop,
                   std::function<int(wxWindow*)> ask);
