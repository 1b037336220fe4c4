#pragma once
// The "import_user" task: the device takes the backup from its "dump/" folder back;
// its messages and questions go to the user through the window.
#include "kestrix_manager/device/KXRunTask.h"
#include "kestrix_manager/device/KXTaskWindow.h"

#include <string>

class KXMTaskImportData : public KXRunTask {
public:
    KXMTaskImportData(KXConnection* connection, KXTaskWindow* window);

    std::string onInfo(const std::string& text) override;
    bool onBusy(const std::string& text) override;

    KXTaskWindow* window;  // not owned; may be null (questions are then cancelled)

    static const char* const kCommand;  // "import_user"
};
