#pragma once
// What the ECU data backup needs of the windows. The window side implements it with
// the toolkit's events and message boxes; tests implement it with a recorder.
#include "kestrix_manager/backup/EcuBackupRules.h"

#include <string>

namespace ecubackup {

class EcuBackupUi {
public:
    virtual ~EcuBackupUi() = default;

    // ---- any thread, queued: the handler runs later on the GUI thread ----
    // A flow event for the flow's owner (which hands it to EcuBackupSlot::Forward).
    virtual void postFlow(Event event, const std::string& text) = 0;
    // The main window's progress window: shown with a moving gauge, its text, closed.
    virtual void beginBusy(const std::string& text) = 0;
    virtual void progress(const std::string& text) = 0;
    virtual void endBusy() = 0;

    // ---- GUI thread, modal over the main window, warning icon ----
    virtual void showMessage(const std::string& caption, const std::string& text) = 0;
    // Yes and No; true for Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text) = 0;
};

} // namespace ecubackup
