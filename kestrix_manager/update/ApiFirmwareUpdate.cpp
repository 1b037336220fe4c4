/*
 * Fetches and writes the firmware that a successful web API check found. RunApiUpdate wraps
 * FetchAndWrite. FetchAndWrite asks the web API for the file lists and rereads the device. It then
 * downloads the firmware files and then the updater files into protected buffers, and passes them
 * with the target version and local folder to the writer. A WipeOnExit guard clears the buffers on
 * every path out. RunApiUpdate turns a cancelled failure into kApiUpdateCancelled.
 */
#include "kestrix_manager/update/ApiFirmwareUpdate.h"

#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"
#include "webapi/FirmwareRequests.h"
#include "webapi/RemoteFileDownload.h"
#include "webapi/TokenSession.h"

namespace update {

namespace {

// Wipes the downloaded files on every way out of the run.
struct WipeOnExit {
    ApiUpdateFiles& files;
    // The destructor runs on each return from FetchAndWrite, including after the writer, so the
    // downloaded bytes never outlive the run.
    ~WipeOnExit() {
        files.firmware.clear();
        files.updater.clear();
    }
};

} // namespace

bool DownloadSusFiles(const std::vector<webapi::RemoteFile>& files, webupdate::DownloadMap& out,
                      const std::atomic<bool>* cancel) {
    // Cleared first, so a failed earlier call leaves nothing behind for this list.
    out.clear();
    for (const webapi::RemoteFile& file : files) {
        Util::Security::SecureBuffer buffer;
        std::string error;
        // The name becomes a map key and a device file name: one plain component only.
        if (!webupdate::is_safe_name(file.filename)) {
            error = "the listed name is not a plain file name";
        } else if (webapi::download_remote_file(file, buffer, cancel, error)) {
            out[file.filename] = std::move(buffer);
            continue;
        }
        Log("VREX API download failed: " + error);
        Log("VREX API Update Operation: failed to download " + file.filename);
        // The first failure ends the list; the files already moved into out stay, and the caller's
        // guard wipes them.
        return false;
    }
    return true;
}

namespace {

int FetchAndWrite(KXConnection& connection, const ApiCheckState& check, bool revisionUpdate,
                 const std::string& storagePath, ProgressSink* sink, const std::atomic<bool>& cancel,
                 const ApiFirmwareWriter& writer) {
    Post(sink, ProgressEvent::BeginBusy, "Please wait while fetching update...", 1);
    Post(sink, ProgressEvent::ShowCancel, "", 0);

    webapi::FirmwareQuery query = check.firmwareQuery;
    // Forced only on this copy of the query, so the recorded check stays as it was.
    if (revisionUpdate)
        query.force_update = true;
    webapi::UpdateFetchResult fetched;
    if (!webapi::firmware_update_fetch(query, fetched)) {
        // An unauthorized reply gets its own result so the caller can tell an expired token from a
        // failed fetch.
        if (fetched.unauthorized) {
            Log("VREX API Update Operation: device token expired before the update was fetched");
            return kApiTokenExpired;
        }
        return kApiUpdateUnusable;
    }

    // A verification installs the version the device runs again.
    const std::string targetText = !check.updateCheckResult.version.empty() ? check.updateCheckResult.version
                                                                           : check.firmwareQuery.current_firmware_version;
    const bool read = connection.getInfo();
    // Recomputed after the device is reread, so the flag again reflects whether the token session
    // belongs to this serial.
    connection.setWebSessionActive(webapi::session_is_for_serial(check.firmwareQuery));

    ApiUpdateFiles files;
    WipeOnExit wipe{files};
    files.deviceVersion = connection.firmwareVersion();
    // The updater's steps are told the version the device runs: one that cannot be read
    // ends the run before anything is downloaded.
    if (!read || !files.deviceVersion.valid) {
        Log("invalid device state");
        return kApiUpdateUnusable;
    }
    files.targetVersion = FirmwareVersion(targetText);

    Post(sink, ProgressEvent::Progress, "Downloading firmware files...", -1);
    // Firmware files come before updater files, and each download watches the cancel flag.
    if (!DownloadSusFiles(fetched.firmware_files, files.firmware, &cancel))
        return kApiUpdateUnusable;
    Post(sink, ProgressEvent::Progress, "Downloading updater files...", -1);
    if (!DownloadSusFiles(fetched.updater_files, files.updater, &cancel))
        return kApiUpdateUnusable;

    // The writer and the final check both read connection.transferMode(), so they get this value.
    connection.transferMode() = 2;
    // The model comes from the device and names a folder of the PC.
    const std::string model = connection.partNumber();
    if (!webupdate::is_safe_name(model)) {
        Log("failed to create local directory");
        return kApiUpdateUnusable;
    }
    files.localFolder = storagePath + "/" + model;
    const int written = writer ? writer(files) : kApiUpdateUnusable;
    // Any result other than 1 from the writer, including kChannelNotUsed, is passed back
    // unchanged.
    if (written != 1)
        return written;
    // A written device is tested once more: running the target version gives kUpdateDone, any
    // other gives kUpdateGoOn.
    return oneclick::runs_offered_firmware(connection, connection.transferMode(), files.targetVersion)
               ? oneclick::kUpdateDone
               : oneclick::kUpdateGoOn;
}

} // namespace

int RunApiUpdate(KXConnection& connection, const ApiCheckState& check, bool revisionUpdate,
                 const std::string& storagePath, ProgressSink* sink, const std::atomic<bool>& cancel,
                 const ApiFirmwareWriter& writer) {
    const int result = FetchAndWrite(connection, check, revisionUpdate, storagePath, sink, cancel, writer);
    // Downloads stopped by the flag fail as unusable, so a set flag makes this a cancellation and
    // the static links are not tried after the user stopped. Other results pass through unchanged.
    if (result == kApiUpdateUnusable && cancel.load()) {
        Log("VREX API Update Operation: update cancelled");
        return kApiUpdateCancelled;
    }
    return result;
}

} // namespace update
