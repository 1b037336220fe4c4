#pragma once
// The diagnostic file: the Kestrix builds an archive about itself for the maker's
// support; the run reads it into protected memory, has the device delete it, uploads it
// to the web API when the device holds a session there, and keeps it until the result
// has been handled (when the user may save a copy on this computer).
//
// One run at a time: a run owns its note, its copy choice and its archive from Begin
// until Finish, and a request made meanwhile is refused, so that nothing a running
// worker reads is changed under it and no later result wipes an archive a newer run
// still needs.
//
// Threads: Begin, WriteArchive and Finish run on the GUI thread, Run on the worker;
// the window starts the worker after Begin and calls WriteArchive and Finish only after
// joining it.
#include "Util/Security/SecureBuffer.h"
#include "usb/records/DeviceSettings.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

class KXConnection;

namespace kxm {

// The result of a run.
enum DiagnosticResult : int {
    kDiagNotConnected = -3,  // nothing was done
    kDiagTaskFailed = -2,    // the device did not run a task to its end
    kDiagNotRetrieved = -1,  // the archive was not read from the device
    kDiagUploaded = 0,
    kDiagUploadFailed = 1,   // read, but the upload failed
    kDiagNoSession = 2,      // read, not uploaded: the device has no web API session
    kDiagStopped = 3,        // the run stopped on an unexpected error, which its own box told
};

constexpr const char* kDiagBusyText = "Retrieving diagnostic file from Kestrix, this may take a minute or two...";
constexpr const char* kDiagUploadingText = "Uploading diagnostic file...";
// The status bar's text for a run's result, or null where it keeps its text: a run
// without a device did nothing, and one without a web API session uploads nothing.
const char* DiagnosticStatusText(int result);
// The status bar's text once the user has chosen where to keep a copy of the archive of
// a run that ended with `result`: saved at `path` or not.
std::string DiagnosticSaveStatusText(int result, const std::string& path, bool saved);
constexpr std::size_t kDiagNoteLimit = 1000;  // characters

// "kx_info-" + the device identification string + ".tar.gz".
std::string DiagnosticArchiveName(const kx::DeviceSettings& settings);
// The archive name as a file name to propose on this computer: the device's texts go
// into it, so a "/" or a control character becomes "_".
std::string ProposedLocalFileName(const std::string& archiveName);

// The save box's text when the archive could not be put at `path` on this computer
// for the reason `error` (an errno value): which side failed and why.
std::string SaveFailureText(const std::string& path, int error);

// What a run tells while it works; every member may be empty.
struct DiagnosticFileEvents {
    std::function<void(const std::string&)> beginBusy;
    std::function<void(const std::string&)> progress;
    std::function<void()> endBusy;
    std::function<void(const std::string&)> log;
};

// The upload: original serial, board revision, bytes, length, file name, note; true
// when the web API took the archive.
using DiagnosticUploader = std::function<bool(const std::string&, const std::string&, const char*, std::size_t,
                                              const std::string&, const std::string&)>;

class DiagnosticFile {
public:
    DiagnosticFile();  // uploads through the web API client
    ~DiagnosticFile();
    DiagnosticFile(const DiagnosticFile&) = delete;
    DiagnosticFile& operator=(const DiagnosticFile&) = delete;

    // Takes a run's note (UTF-8) and copy choice; false, with nothing changed, while
    // a run is unfinished.
    bool Begin(const std::string& note, bool saveCopy);
    // Between Begin and Finish.
    bool Running() const { return running_.load(); }

    // The worker's body. Returns a DiagnosticResult; `archiveName` is the archive's
    // name for results 0, 1 and 2, else empty. Every result but -3 ends the busy
    // state it began.
    int Run(KXConnection& connection, const DiagnosticFileEvents& events, std::string& archiveName);

    bool SaveCopy() const { return saveCopy_; }
    const std::string& Note() const { return note_; }

    // Puts the archive in place at `path`, readable by this user only, through a part
    // file renamed over a file of that name; true when it is there whole. On failure
    // a file that was there is as it was, and WriteError() says why (an errno value).
    bool WriteArchive(const std::string& path);
    int WriteError() const { return writeError_; }
    // Ends the run: the archive is wiped and the copy choice cleared.
    void Finish();

    std::size_t ArchiveSize() const { return buffer_.Size(); }
    bool ArchiveProtected() const { return buffer_.IsProtected(); }
    void SetUploader(DiagnosticUploader uploader) { uploader_ = std::move(uploader); }

private:
    std::atomic<bool> running_{false};
    std::string note_;
    bool saveCopy_ = false;
    int writeError_ = 0;
    Util::Security::SecureBuffer buffer_;
    DiagnosticUploader uploader_;
};

} // namespace kxm
