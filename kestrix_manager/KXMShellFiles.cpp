#include "kestrix_manager/KXMShellFiles.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "platform/DesktopLaunch.h"

#include <string>

// The desktop tools run off the GUI thread; what they could not do is told in the
// program's usual error box, on the GUI thread.
void ShowFileInExplorer(const char* folder, const char* name) {
    std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
    platform::RunDetached([path, shownFolder = std::string(folder ? folder : "")] {
        if (!platform::ShowItemInFileManager(path))
            ErrorBoxLater("Unable to show " + path + ": no file manager answered, and xdg-open could not open the folder " +
                              shownFolder + ".",
                          "Error", ErrorBoxOwner::TopWindow);
    });
}

void ShowUpdateLog() {
    std::string path = ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() + "/log.txt";
    platform::RunDetached([path] {
        if (!platform::OpenWithDefaultApplication(path))
            ErrorBoxLater("Unable to open the application log file " + path + ": xdg-open could not open it.", "Error",
                          ErrorBoxOwner::TopWindow);
    });
}
