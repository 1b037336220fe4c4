#pragma once
// The "expose_user" task: the device copies its stock ECU data backup into its "dump/"
// folder and names the file; its questions go to the user through the window.
#include "kestrix_manager/device/KXRunTask.h"
#include "kestrix_manager/device/KXTaskWindow.h"

#include <string>

class KXMTaskExposeData : public KXRunTask {
public:
    KXMTaskExposeData(KXConnection* connection, KXTaskWindow* window);

    std::string onInfo(const std::string& text) override;
    bool onBusy(const std::string& text) override;

    // The backup's file name in the device's "dump/" folder; empty until the device
    // names a plain file name (a name with a folder part or "." / ".." is refused).
    std::string fileName;
    // The device named a file that may not become a local path.
    bool fileNameRefused = false;
    // The user did not let the device replace the backup it had already exposed: the
    // task ends without one.
    bool declinedReplace = false;
    // The copy the device already exposed is this program's own, left by a backup that
    // stopped midway: the device's question whether to replace it is answered Yes
    // without asking the user.
    bool replaceOwnCopy = false;
    KXTaskWindow* window;  // not owned; may be null (questions are then cancelled)

    static const char* const kCommand;  // "expose_user"
    // The device's question whether to replace the backup it exposed before.
    static const char* const kBackupExistsMessage;  // "UI_INFO_USER_ROM_EXISTS"
};
