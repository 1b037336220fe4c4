#include "kestrix_manager/KXMShellFiles.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "platform/DesktopLaunch.h"

namespace {

platform::DesktopJobs& ShellJobs() {
    static platform::DesktopJobs jobs;
    return jobs;
}

// A runner of the desktop tools whose wait a stop ends.
platform::CommandRunner Runner(const std::atomic<bool>& stop) {
    return [&stop](const platform::Argv& argv) { return platform::RunCommand(argv, &stop); };
}

} // namespace

// The desktop tools run off the GUI thread; what they could not do is told in the
// program's usual error box, on the GUI thread.
void ShowFileInExplorer(const char* folder, const char* name) {
    std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
    ShellJobs().Run([path, shownFolder = std::string(folder ? folder : "")](const std::atomic<bool>& stop) {
        if (!platform::ShowItemInFileManager(path, Runner(stop)) && !stop)
            ErrorBoxLater("Unable to show " + path + ": no file manager answered, and xdg-open could not open the folder " +
                              shownFolder + ".",
                          "Error", ErrorBoxOwner::TopWindow);
    });
}

void ShowUpdateLog() {
    std::string path = ReadConfigString("/Globals/AppStoragePath", wxEmptyString).utf8_string() + "/log.txt";
    ShellJobs().Run([path](const std::atomic<bool>& stop) {
        if (!platform::OpenWithDefaultApplication(path, Runner(stop)) && !stop)
            ErrorBoxLater("Unable to open the application log file " + path + ": xdg-open could not open it.", "Error",
                          ErrorBoxOwner::TopWindow);
    });
}

void OpenInDesktopBrowser(const std::string& url) {
    ShellJobs().Run([url](const std::atomic<bool>& stop) {
        if (platform::RunCommand({"xdg-open", url}, &stop) != 0 && !stop)
            ErrorBoxLater("Unable to open " + url + ": xdg-open could not start a web browser.", "Error",
                          ErrorBoxOwner::TopWindow);
    });
}

void EndShellJobs() { ShellJobs().Stop(); }
