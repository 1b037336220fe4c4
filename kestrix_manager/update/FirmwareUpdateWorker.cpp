#include "kestrix_manager/update/FirmwareUpdateWorker.h"

#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/StaticUpdateBase.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace update {

namespace {

// Five rounds of one second, the cancel flag read every 10 ms. False when cancelled.
bool CountDown(FirmwareUpdateJob& job) {
    job.events.post(WorkerEvent::BeginBusy, "New firmware available for Kestrix, beginning update...", 1);
    job.events.post(WorkerEvent::ShowCancel, "", 1);
    for (int n = 5; n >= 1; --n) {
        const std::string text = CountdownText(n);
        job.events.post(WorkerEvent::Progress, text, -1);
        job.events.post(WorkerEvent::ProgressValue, text, n * 20);
        for (int i = 0; i < 100; ++i) {
            if (job.cancel.load())
                return false;
            job.sleep(std::chrono::milliseconds(10));
        }
    }
    return true;
}

// The revision the server offers for the firmware the run installed, so that the next
// check does not ask to verify what was just installed. A run that counted no revision
// (resumed from the updater, where the check could not ask) records nothing.
void RecordRevision(FirmwareUpdateJob& job, const oneclick::InstalledFirmware& installed) {
    if (installed.version.empty() || !installed.revision)
        return;
    const std::string deviceId = FormatDeviceIdString(job.connection.settings());
    job.settings.deleteGroup(RevisionGroupKey(deviceId));
    job.settings.writeInt(RevisionKey(deviceId, installed.version), *installed.revision);
    job.settings.flush();
}

// The model's folder in the storage folder holds what a run must remember while the
// device runs its updater (kxinfo.txt); once the run has ended with nothing left there,
// the folder goes too. A folder that holds anything stays.
void RemoveEmptyModelFolder(const std::filesystem::path& storage, const std::string& model) {
    if (storage.empty() || !webupdate::is_safe_name(model))
        return;
    const std::filesystem::path folder = storage / model;
    std::error_code error;
    if (std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::directory &&
        std::filesystem::is_empty(folder, error) && !error)
        std::filesystem::remove(folder, error);
}

} // namespace

std::string CountdownText(int seconds) {
    return "Starting Kestrix update in " + std::to_string(seconds) + (seconds <= 1 ? " second..." : " seconds...");
}

void RunFirmwareUpdate(FirmwareUpdateJob& job) {
    if (!job.sleep)
        job.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    std::unique_lock<std::mutex> lock(job.connection.mutex());
    const std::string staticBase = webupdate::GetStaticUpdateBaseUrl(job.settings);
    job.connection.setUpdateInProgress(true);
    // The cancel flag is the run's own (its busy hold's), cleared when the run began.

    if (job.settings.readString("/Updates/WhenNewFirmwareIsAvailable", "") == "update" && !CountDown(job)) {
        job.events.post(WorkerEvent::EndBusy, "", -1);
        job.connection.setUpdateInProgress(false);
        job.cancel.store(false);
        return;
    }

    job.events.post(WorkerEvent::BeginBusy,
                    job.revisionUpdate ? "Verifying Kestrix firmware..." : "Beginning update, preparing Kestrix...", 1);
    job.events.post(WorkerEvent::ShowCancel, "", 1);
    job.events.post(WorkerEvent::StatusText, "Updating...", -1);

    // The device's own folders are emptied by the run itself, right before the updater
    // is sent: a run that fails earlier, or never starts, leaves them as they were.
    FirmwareUpdateContext context{job.connection, job.settings, job.sink, job.cancel, staticBase,
                                  job.storagePath, job.revisionUpdate, job.forceUpdate, job.check, {}};
    const std::string modelAtStart = job.connection.partNumber();
    int result = -1;
    for (const auto& channel : job.channels) {
        result = channel->update(context);
        if (result != kChannelNotUsed)
            break;
    }
    RemoveEmptyModelFolder(job.storagePath, modelAtStart);
    if (job.connection.partNumber() != modelAtStart)
        RemoveEmptyModelFolder(job.storagePath, job.connection.partNumber());

    if (result == 2 && job.connection.settings().boardType == 2)
        RecordRevision(job, context.installed);
    // A run the user cancelled is not a failure of the device or its cable.
    if (result == oneclick::kUpdateFailed && job.cancel.load())
        result = oneclick::kUpdateCancelled;

    job.connection.setUpdateInProgress(false);
    job.events.post(WorkerEvent::ProgressTitle, "", -1);
    job.events.post(WorkerEvent::EndBusy, "", -1);
    job.events.post(WorkerEvent::StatusText, "", -1);
    job.events.post(WorkerEvent::UpdateFinished, "", result);
}

} // namespace update
