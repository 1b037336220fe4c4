#pragma once
// The program's storage folder, settings file and run log, as the main window sets
// them up at start-up and takes them down at shut-down.
#include <wx/string.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class KXMSettingsFile;
class LeftoverSweep;
class wxLog;
class wxWindow;

class KXMShellStorage {
public:
    // Shows the one start-up error ("Unable to create application storage folder.").
    using ErrorBox = std::function<void(const wxString& text)>;

    // A modal message box captioned "Kestrix Manager Error" over parent.
    static ErrorBox MessageBoxOver(wxWindow* parent);

    KXMShellStorage();
    ~KXMShellStorage();  // Finish, when it has not run
    KXMShellStorage(const KXMShellStorage&) = delete;
    KXMShellStorage& operator=(const KXMShellStorage&) = delete;

    // Start-up, in this order: the toolkit log holds its messages until the run log
    // is open; the storage folder is made private; the settings file becomes the
    // global configuration; leftovers of earlier updates go; "temp" is made again;
    // "/Globals/AppStoragePath" and "/Manage/MapsLocation" are settled; the run log
    // starts with the end of the previous one, "*** session started ***" and
    // "log start date: ", followed by what was logged before it opened.
    void Start(const ErrorBox& errorBox);

    // Shut-down: "temp" is removed, "/Globals/" deleted, the settings written, the
    // configuration uninstalled, "*** session finished ***" logged and the run log
    // closed.
    void Finish();

    // What the user must be told after the program has ended, when Finish could not
    // write the settings file (what and why); empty when nothing was lost. Taking it
    // empties it.
    static wxString TakeUnsavedSettingsNote();

    // Empty when the folder is not usable.
    const std::string& StorageFolder() const { return storage_; }
    std::FILE* RunLogFile() const { return logFile_; }

private:
    void OpenSettings();
    void SettleMapsFolder();
    void OpenRunLog();

    bool started_ = false;
    std::string storage_;
    std::FILE* logFile_ = nullptr;
    // The installed settings, owned by the configuration while installed.
    KXMSettingsFile* settings_ = nullptr;
    // Removes what earlier runs set aside of the temporary folder, off the GUI thread.
    std::unique_ptr<LeftoverSweep> sweep_;
    wxLog* previousLog_ = nullptr;
    class EarlyLog;
    EarlyLog* early_ = nullptr;
};

// A message line for the run log from any thread. It is written at once, under the run
// log's lock and in its format, so that the log reads in the order things happened: the
// toolkit would hold a worker's lines back until the GUI thread is idle, behind lines the
// GUI thread wrote later. Without an open run log the line goes to the toolkit's log.
void KXMLogMessage(const wxString& text);
// A line of UTF-8 text for the run log from any thread, as bytes: no toolkit text is
// made of it, however long, and the GUI thread never waits for its write.
void KXMLogText(const std::string& text);

// Logs the operating-system facts ("Operating system name: ", "... version: ",
// "... architecture: ") and keeps them in "/Globals/OSName", "/Globals/OSVersion"
// and "/Globals/OSArchitecture".
void LogOSInformation(const std::string& name, const std::string& version, const std::string& architecture);
