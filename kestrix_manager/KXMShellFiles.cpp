#include "kestrix_manager/KXMShellFiles.h"

#include "kestrix_manager/KXMConfig.h"
#include "platform/DesktopLaunch.h"

#include <string>

void ShowFileInExplorer(const char* folder, const char* name) {
    std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
    platform::RunDetached([path] { platform::ShowItemInFileManager(path); });
}

void ShowUpdateLog() {
    std::string path = ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() + "/log.txt";
    platform::RunDetached([path] { platform::OpenWithDefaultApplication(path); });
}
