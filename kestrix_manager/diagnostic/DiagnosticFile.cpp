/*
 * Run drives the device in a fixed order: a create task, reading the archive into the secure
 * buffer, a delete task, then an upload when the device holds a web session. Begin and Finish
 * bracket a run through running_. Each failure path in Run wipes the buffer, and so does a
 * successful upload when no copy was asked for, so WriteArchive has the archive only for the
 * results that kept it. The free functions turn results and errno values into status-bar and box
 * texts.
 */
#include "kestrix_manager/diagnostic/DiagnosticFile.h"

#include "Util/PartFile.h"
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/device/KXRunTask.h"
#include "webapi/FirmwareRequests.h"

#include <cerrno>
#include <system_error>
#include <sys/stat.h>

namespace kxm {

namespace {

const char* const kCreateTask = "diagnostic_file create";
const char* const kDeleteTask = "diagnostic_file delete";

void Tell(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f)
        f(text);
}

// The run log's line for a task the device did not run to its end: the box says only
// that the firmware does not support the function, so the log says what happened.
std::string TaskFailureLine(const KXRunTask& task, const char* command) {
    std::string why;
    switch (task.lastEnd()) {
    case TaskReadEnd::IdleLimit: why = "the Kestrix sent nothing for too long"; break;
    case TaskReadEnd::Disconnected: why = "the Kestrix went away"; break;
    case TaskReadEnd::Cancelled: why = "the task was cancelled"; break;
    case TaskReadEnd::ReadError:
        // A read error with code 0 is taken as the device declining the task; any other code is
        // named in the line.
        why = task.lastCode() == 0 ? "the Kestrix refused the task or does not have it"
                                   : "a read from the Kestrix failed with code " + std::to_string(task.lastCode());
        break;
    default: why = "the task ended without its finish mark"; break;
    }
    return std::string("VREX API Diagnostic Operation: \"") + command + "\" did not run to its end: " + why;
}

} // namespace

std::string DiagnosticArchiveName(const kx::DeviceSettings& settings) {
    // For example "kx_info-" + the identification string + ".tar.gz"; that identification text may
    // hold any character, hence ProposedLocalFileName.
    return "kx_info-" + FormatDeviceIdString(settings) + ".tar.gz";
}

std::string ProposedLocalFileName(const std::string& archiveName) {
    std::string out = archiveName;
    // The unsigned cast keeps UTF-8 bytes (0x80 and up) as they are, so only "/", ASCII control
    // characters and DEL change: "kx_info-A/B.tar.gz" becomes "kx_info-A_B.tar.gz".
    for (char& c : out)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return out;
}

const char* DiagnosticStatusText(int result) {
    switch (result) {
    case kDiagUploaded: return "Diagnostic file uploaded to VREX successfully.";
    case kDiagUploadFailed: return "The diagnostic file could not be uploaded to VREX.";
    case kDiagTaskFailed:
    case kDiagNotRetrieved: return "The diagnostic file could not be retrieved from the Kestrix.";
    // kDiagNotConnected, kDiagNoSession and kDiagStopped land here, so the status bar keeps its
    // text for them.
    default: return nullptr;
    }
}

std::string DiagnosticSaveStatusText(int result, const std::string& path, bool saved) {
    if (result == kDiagUploaded)
        // A failure comes first: a narrow status bar cuts the end of its text.
        return saved ? "Diagnostic file uploaded to VREX successfully and saved to " + path + "."
                     : "Failed to save the diagnostic file on this computer; it was uploaded to VREX successfully.";
    if (result == kDiagUploadFailed)
        return saved ? "The diagnostic file could not be uploaded to VREX; it was saved to " + path + "."
                     : "Failed to save the diagnostic file; it could not be uploaded to VREX either.";
    return saved ? "Diagnostic file saved to " + path + "." : "Failed to save the diagnostic file.";
}

std::string SaveFailureText(const std::string& path, int error) {
    std::string text = "Failed to save the diagnostic file.\nThis computer could not write " + path + ": " +
                       std::generic_category().message(error) + ".";
    // Only a full disk or an exhausted quota gets advice; the user can act on these.
    if (error == ENOSPC || error == EDQUOT)
        text += " Make room on that disk and try again.";
    return text;
}

DiagnosticFile::DiagnosticFile() : uploader_(webapi::upload_diagnostics) {}

// Wipes the archive even when a run never reached Finish.
DiagnosticFile::~DiagnosticFile() { buffer_.Clear(); }

bool DiagnosticFile::Begin(const std::string& note, bool saveCopy) {
    bool idle = false;
    // The exchange succeeds only while running_ is false, so of two Begin calls racing, exactly
    // one takes the run; the loser changes neither note nor copy choice.
    if (!running_.compare_exchange_strong(idle, true))
        return false;
    note_ = note;
    saveCopy_ = saveCopy;
    return true;
}

int DiagnosticFile::Run(KXConnection& connection, const DiagnosticFileEvents& events, std::string& archiveName) {
    // Cleared first, so every result that never reaches the assignment below leaves the name
    // empty.
    archiveName.clear();
    // Returns before beginBusy, which is why this result alone has no busy state to end.
    if (!connection.isConnected())
        return kDiagNotConnected;
    auto endBusy = [&] {
        if (events.endBusy)
            events.endBusy();
    };
    Tell(events.beginBusy, kDiagBusyText);

    KXRunTask create(&connection);
    if (!create.run(kCreateTask)) {
        Tell(events.log, TaskFailureLine(create, kCreateTask));
        endBusy();
        return kDiagTaskFailed;
    }

    // Name and serial are read from the connection before the transfer, since both are needed
    // after it, for the upload and for the returned name.
    const std::string name = DiagnosticArchiveName(connection.settings());
    const std::string serial = kxm_data_collection::FormatOriginalSerial(connection);
    buffer_.Clear();
    bool retrieved = false;
    // Without a device object, retrieved stays false, yet the delete task below still runs.
    if (const auto device = connection.device())
        retrieved = device->getFileWithProgress("dump/" + name, [this](const uint8_t* data, std::size_t length) {
            buffer_.Assign(data, length);
        });
    // The archive is protected once the transfer is over, whether or not it succeeded.
    buffer_.Protect();

    // The archive must not stay on the device, whatever came of the transfer.
    KXRunTask remove(&connection);
    // The delete runs before the retrieval result is checked. When it fails, the buffer is wiped
    // even if the read succeeded, and the result is kDiagTaskFailed.
    if (!remove.run(kDeleteTask)) {
        Tell(events.log, TaskFailureLine(remove, kDeleteTask));
        endBusy();
        buffer_.Clear();
        return kDiagTaskFailed;
    }
    if (!retrieved) {
        Tell(events.log, "VREX API Diagnostic Operation: failed to retrieve diagnostic file from Kestrix");
        buffer_.Clear();
        endBusy();
        return kDiagNotRetrieved;
    }
    // Set only from here on, so results 0, 1 and 2 carry the name, as the header promises.
    archiveName = name;
    if (!connection.webSessionActive()) {
        endBusy();
        return kDiagNoSession;
    }

    Tell(events.progress, kDiagUploadingText);
    bool uploaded = false;
    {
        // The access lives only in this block, so the archive is readable just for the upload call
        // and not during logging or the busy end.
        Util::Security::SecureBufferAccess access(buffer_);
        // A failed access or an empty uploader counts as a failed upload, giving kDiagUploadFailed
        // with the archive kept.
        if (access.Ok() && uploader_)
            uploaded = uploader_(serial, connection.infoString3(), buffer_.Data(), buffer_.Size(), name, note_);
    }
    if (uploaded) {
        Tell(events.log, "VREX API Diagnostic Operation: diagnostic file uploaded successfully");
        // Kept only when the user asked for a copy; WriteArchive reads it later and Finish wipes
        // it.
        if (!saveCopy_)
            buffer_.Clear();
        endBusy();
        return kDiagUploaded;
    }
    Tell(events.log, "VREX API Diagnostic Operation: diagnostic file upload failed");
    endBusy();
    return kDiagUploadFailed;
}

bool DiagnosticFile::WriteArchive(const std::string& path) {
    writeError_ = 0;
    Util::Security::SecureBufferAccess access(buffer_);
    if (!access.Ok()) {
        // EIO stands in when errno is 0, so WriteError is never 0 after a failure.
        writeError_ = errno ? errno : EIO;
        return false;
    }
    // The archive is kept enciphered in memory: on disk only its owner may read it. It
    // takes the name only once whole, so a file it replaces stays as it was until then.
    if (util::PlaceFile(path, buffer_.Data(), buffer_.Size(), 0600))
        return true;
    writeError_ = errno ? errno : EIO;
    // A folder of that name is never replaced: say so, not that a file exists.
    struct stat st {};
    // PlaceFile's EEXIST is re-read with stat: when a folder holds that name, the error reported
    // is EISDIR instead.
    if (writeError_ == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        writeError_ = EISDIR;
    return false;
}

void DiagnosticFile::Finish() {
    buffer_.Clear();
    saveCopy_ = false;
    // Cleared last, so a new Begin cannot succeed before this run's archive is wiped and its copy
    // choice reset.
    running_.store(false);
}

} // namespace kxm
