#include "kestrix_manager/KXMShellStorage.h"

#include "Util/ProductData.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMSettingsFile.h"
#include "kestrix_manager/shell/LeftoverFiles.h"
#include "kestrix_manager/shell/RunLogWriter.h"
#include "kestrix_manager/shell/ShellStorage.h"

#include <wx/datetime.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Keeps what is logged before the run log is open, so it can go into the run log
// once it is (the storage folder's problems, the settings file's, the leftovers').
class KXMShellStorage::EarlyLog : public wxLog {
public:
    std::vector<std::pair<wxLogLevel, wxString>> lines;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        lines.emplace_back(level, msg);
    }
};

namespace {

// Guards the pointer to the run log's target. Held while a line is formatted, never
// while it is written: a thread that logs never waits here for another thread's write.
std::recursive_mutex g_runLogMutex;
class RunLogTarget;
RunLogTarget* g_runLog = nullptr;
// Where this thread's formatted line goes instead of the writer, while it formats one.
thread_local std::string* t_captured = nullptr;

// The run log's target: the toolkit's standard-error form over the log file, each line
// written through the run log's one writer (RunLogWriter), whichever thread logs it.
class RunLogTarget : public wxLogStderr {
public:
    explicit RunLogTarget(std::FILE* file) : wxLogStderr(file) {}

    // The bytes of the line of `text` as the target writes it. With g_runLogMutex held.
    std::string Formatted(const wxString& text) {
        wxLogRecordInfo info(__FILE__, __LINE__, __func__, "kxm");
        info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
        info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
        std::string bytes;
        t_captured = &bytes;
        DoLogRecord(wxLOG_Message, text, info);
        t_captured = nullptr;
        return bytes;
    }

protected:
    // As bytes through the run log's one writer, which never makes this thread write or
    // wait for another thread's text.
    void DoLogText(const wxString& msg) override {
        std::string bytes = msg.utf8_string() + "\n";
        if (t_captured)
            *t_captured += bytes;
        else
            kxm::RunLog().write(std::move(bytes));
    }
};

} // namespace

void KXMLogMessage(const wxString& text) {
    std::string bytes;
    {
        std::lock_guard<std::recursive_mutex> lock(g_runLogMutex);
        if (g_runLog) {
            if (!wxLog::IsEnabled())
                return;
            bytes = g_runLog->Formatted(text);
        }
    }
    if (!bytes.empty())
        kxm::RunLog().write(std::move(bytes));
    else
        wxLogMessage("%s", text);  // before the run log: kept for it
}

void KXMLogText(const std::string& text) {
    if (kxm::RunLog().isOpen())
        kxm::RunLog().write(kxm::RunLogLine(text));
    else
        KXMLogMessage(wxString::FromUTF8(text));
}

namespace {
wxString g_unsavedSettingsNote;
} // namespace

wxString KXMShellStorage::TakeUnsavedSettingsNote() {
    wxString note;
    note.swap(g_unsavedSettingsNote);
    return note;
}

KXMShellStorage::ErrorBox KXMShellStorage::MessageBoxOver(wxWindow* parent) {
    return [parent](const wxString& text) {
        PagePrompts().Message(parent, text, "Kestrix Manager Error", wxOK | wxICON_ERROR);
    };
}

KXMShellStorage::KXMShellStorage() = default;

KXMShellStorage::~KXMShellStorage() {
    if (started_)
        Finish();
}

namespace {

// Settings that exist but cannot be read must not be replaced by an empty file.
bool SettingsReadable(const std::string& path, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular)
        why = "not a regular file";
    return regular;
}

// The maker's values (USB ids, keys, hosts) may be set in the settings file's
// "/Product/" group without a rebuild. Only entries present are applied; values are
// never logged, since some are keys.
void ApplyProductSettings() {
    for (const std::string& name : product::OverrideNames()) {
        const std::string key = "/Product/" + name;
        if (!ConfigHasEntry(key.c_str()))
            continue;
        const std::string value = ReadConfigRawString(key.c_str(), wxEmptyString).utf8_string();
        if (!product::SetOverride(name, value))
            wxLogMessage("product setting %s refused: malformed value", name.c_str());
    }
}

} // namespace

void KXMShellStorage::Start(const ErrorBox& errorBox) {
    if (started_)
        return;
    started_ = true;

    // Until the run log opens, messages wait here instead of reaching a default
    // target (which the toolkit must not create: it would show dialogs).
    wxLog::DontCreateOnDemand();
    early_ = new EarlyLog;
    previousLog_ = wxLog::SetActiveTarget(early_);

    // Storage folder.
    std::string folder = kxm::StorageFolderPath();
    kxm::FolderResult result = kxm::EnsurePrivateFolder(folder);
    if (result.ok) {
        storage_ = folder;
    } else {
        wxLogMessage("failed to create app storage folder");
        wxLogMessage("%s", wxString::FromUTF8(result.error));
        if (errorBox)
            errorBox("Unable to create application storage folder.");
    }

    OpenSettings();
    ApplyProductSettings();
    if (const std::string note = kxm::PlaceholderHostsNote(
            storage_.empty() ? std::string() : storage_ + "/" + kxm::kSettingsFileName);
        !note.empty())
        wxLogMessage("%s", wxString::FromUTF8(note));

    if (!storage_.empty()) {
        // A temporary folder still there is a run's that did not end (an ending run
        // removes or sets aside its own): it is set aside and swept meanwhile.
        std::filesystem::path unfinished;
        SetTempFolderAside(storage_, &unfinished);
        RemoveLeftoverUpdateFiles(storage_, [](const std::string& line) {
            wxLogMessage("%s", wxString::FromUTF8(line));
        });
        sweep_ = std::make_unique<LeftoverSweep>(
            storage_, [](const std::string& line) { wxLogMessage("%s", wxString::FromUTF8(line)); }, unfinished);
        std::string temp = storage_ + "/" + kxm::kTempFolderName;
        if (mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST)
            wxLogMessage("cannot create %s: %s", wxString::FromUTF8(temp), wxString::FromUTF8(std::strerror(errno)));
    }

    WriteConfigString("/Globals/AppStoragePath", wxString::FromUTF8(storage_));
    SettleMapsFolder();
    OpenRunLog();
}

void KXMShellStorage::OpenSettings() {
    std::unique_ptr<wxFileConfig> config;
    std::string why;
    std::string path = storage_.empty() ? std::string() : storage_ + "/" + kxm::kSettingsFileName;
    if (!path.empty()) {
        for (const std::string& note : kxm::RemoveSettingsLeftovers(storage_))
            wxLogMessage("%s", wxString::FromUTF8(note));
        for (const std::string& note : kxm::SecureSettingsFile(path))
            wxLogMessage("%s", wxString::FromUTF8(note));
    }
    if (!path.empty() && SettingsReadable(path, why)) {
        settings_ = new KXMSettingsFile(path);
        config.reset(settings_);
    } else {
        if (!path.empty())
            wxLogMessage("cannot read the settings file %s (%s); settings of this run will not be saved",
                         wxString::FromUTF8(path), wxString::FromUTF8(why));
        else
            wxLogMessage("no storage folder; settings of this run will not be saved");
        // A configuration without a file: the accessors work, nothing is written.
        settings_ = new KXMSettingsFile(std::string());
        config.reset(settings_);
    }
    InstallConfig(std::move(config));
}

void KXMShellStorage::SettleMapsFolder() {
    wxString location = ReadConfigString("/Manage/MapsLocation", wxEmptyString);
    std::error_code ec;
    if (!location.empty() && std::filesystem::exists(std::filesystem::path(location.utf8_string()), ec))
        return;
    std::string maps = kxm::DefaultMapsFolderPath();
    std::string error;
    if (!kxm::EnsureFolder(maps, &error))
        wxLogMessage("cannot create the maps folder: %s", wxString::FromUTF8(error));
    WriteConfigString("/Manage/MapsLocation", wxString::FromUTF8(maps));
}

void KXMShellStorage::OpenRunLog() {
    kxm::RunLogStart start;
    if (!storage_.empty())
        start = kxm::StartRunLog(storage_ + "/" + kxm::kRunLogFileName);
    else
        start.notes.push_back("no storage folder; the run log goes to the standard error stream");
    logFile_ = start.file;

    // Null writes to the standard error stream.
    // Opened on the GUI thread, which never waits for room in the log.
    kxm::RunLog().open(logFile_, std::this_thread::get_id());
    auto* target = new RunLogTarget(logFile_);
    wxLog::SetActiveTarget(target);
    {
        std::lock_guard<std::recursive_mutex> lock(g_runLogMutex);
        g_runLog = target;
    }
    wxLogMessage("*** session started ***");
    wxLogMessage("log start date: %s", wxDateTime::Now().Format("%Y-%m-%d"));
    for (const auto& [level, text] : early_->lines)
        wxLogGeneric(level, "%s", text);
    for (const auto& note : start.notes)
        wxLogMessage("%s", wxString::FromUTF8(note));
    delete early_;
    early_ = nullptr;
}

void KXMShellStorage::Finish() {
    if (!started_)
        return;
    started_ = false;

    // An empty temporary folder goes now; one with files goes aside in one rename, and
    // the next start removes it.
    if (!storage_.empty())
        RemoveTempFolderAtEnd(storage_);
    sweep_.reset();
    ConfigDeleteGroup("/Globals");
    if (!ConfigFlush()) {
        const std::string path = storage_ + "/" + kxm::kSettingsFileName;
        const wxString why = wxString::FromUTF8(std::strerror(settings_ ? settings_->WriteError() : EIO));
        wxLogMessage("cannot write the settings file %s: %s", wxString::FromUTF8(path), why);
        g_unsavedSettingsNote = "Kestrix Manager could not save its settings to " + wxString::FromUTF8(path) + " (" +
                                why + "). Options changed since they were last saved will be as before at the next "
                                      "start.";
    }
    InstallConfig(nullptr);
    settings_ = nullptr;

    // Lines that worker threads logged through the toolkit are delivered before the last
    // one.
    wxLog::FlushActive();
    wxLogMessage("*** session finished ***");
    {
        std::lock_guard<std::recursive_mutex> lock(g_runLogMutex);
        g_runLog = nullptr;
    }
    delete wxLog::SetActiveTarget(previousLog_);
    previousLog_ = nullptr;
    delete early_;
    early_ = nullptr;
    kxm::RunLog().close();
    if (logFile_) {
        std::fclose(logFile_);
        logFile_ = nullptr;
    }
    storage_.clear();
}

void LogOSInformation(const std::string& name, const std::string& version, const std::string& architecture) {
    wxLogMessage("Operating system name: %s", wxString::FromUTF8(name));
    wxLogMessage("Operating system version: %s", wxString::FromUTF8(version));
    wxLogMessage("Operating system architecture: %s", wxString::FromUTF8(architecture));
    WriteConfigString("/Globals/OSName", wxString::FromUTF8(name));
    WriteConfigString("/Globals/OSVersion", wxString::FromUTF8(version));
    WriteConfigString("/Globals/OSArchitecture", wxString::FromUTF8(architecture));
}
