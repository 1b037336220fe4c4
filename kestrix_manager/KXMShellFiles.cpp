#include "kestrix_manager/KXMShellFiles.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "platform/DesktopLaunch.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <string>

namespace {

// The desktop tools run off the GUI thread; what they could not do is told on it, in
// the program's usual error box.
void TellOnGuiThread(const std::string& message) {
    if (wxTheApp)
        wxTheApp->CallAfter([message] {
            PagePrompts().Message(wxTheApp->GetTopWindow(), wxString::FromUTF8(message), "Error", wxOK | wxICON_ERROR);
        });
}

} // namespace

void ShowFileInExplorer(const char* folder, const char* name) {
    std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
    platform::RunDetached([path, shownFolder = std::string(folder ? folder : "")] {
        if (!platform::ShowItemInFileManager(path))
            TellOnGuiThread("Unable to show " + path +
                            ": no file manager answered, and xdg-open could not open the folder " + shownFolder + ".");
    });
}

void ShowUpdateLog() {
    std::string path = ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() + "/log.txt";
    platform::RunDetached([path] {
        if (!platform::OpenWithDefaultApplication(path))
            TellOnGuiThread("Unable to open the application log file " + path + ": xdg-open could not open it.");
    });
}
