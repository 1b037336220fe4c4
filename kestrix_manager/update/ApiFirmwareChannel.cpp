/*
 * Fits the web API check and update into the firmware channel interface. check snapshots the
 * settings and the cancel test, runs RunApiCheck and copies its state into the
 * FirmwareCheckRecord. update later rebuilds that state from the record and runs RunApiUpdate,
 * handing the fetched files to the writer given at construction. The record is the only link
 * between the two calls, so update acts only after a successful web API check.
 */
#include "kestrix_manager/update/ApiFirmwareChannel.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/DeviceDumpCopy.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "kestrix_manager/update/VersionFile.h"

namespace update {

ApiFirmwareChannel::ApiFirmwareChannel(ApiChannelWriter writer) : writer_(std::move(writer)) {}

CheckAnswer ApiFirmwareChannel::check(FirmwareCheckContext& context, FirmwareCheckRecord& record) {
    // Cleared before any early return, so an offline or static answer leaves update unused instead
    // of acting on an earlier check's flag.
    record.apiCheckSucceeded = false;
    if (context.settings.readBool("/Globals/Offline", false))
        return CheckAnswer::NextChannel;  // offline: no server is asked
    ApiCheckSettings settings;
    settings.useAlternateUrl = context.settings.readBool("/Updates/UseAlternateUpdateURL", false);
    settings.alternateUrl = context.settings.readString("/Updates/AlternateUpdateURL", "");
    settings.beta = context.settings.readBool("/Updates/CheckBetaFirmware", false);
    settings.forceChecked = context.forceUpdate;
    settings.osName = context.settings.readString("/Globals/OSName", "");
    settings.osVersion = context.settings.readString("/Globals/OSVersion", "");
    UpdateSettings& stored = context.settings;
    // The settings are captured by reference and read only while RunApiCheck runs inside this
    // call; a device and version with no stored revision give -1.
    settings.recordedRevision = [&stored](const std::string& deviceId, const std::string& versionText) {
        return stored.readInt(RevisionKey(deviceId, versionText), -1);
    };

    ApiCheckState state;
    int result = -1;
    FirmwareVersion found;
    std::function<bool()> cancelled = context.cancelled;
    // RunApiCheck calls the test at every check point, and calling an empty std::function throws,
    // so a missing test becomes "never cancelled".
    if (!cancelled)
        cancelled = [] { return false; };
    const ApiCheckOutcome outcome = RunApiCheck(context.connection, settings, cancelled, state, result, found);
    // Copied before the outcome is tested; a Static outcome always carries apiCheckSucceeded
    // false, which later keeps update from running.
    record.apiCheckSucceeded = state.apiCheckSucceeded;
    record.updateCheckResult = state.updateCheckResult;
    record.firmwareQuery = state.firmwareQuery;
    if (outcome == ApiCheckOutcome::Cancelled)
        return CheckAnswer::Cancelled;
    if (outcome == ApiCheckOutcome::Static)
        return CheckAnswer::NextChannel;
    // Written only on Answered; the other outcomes leave the record's earlier result, version and
    // revision as they were.
    record.result = result;
    record.found = found;
    record.offeredRevision = state.offeredRevision;
    // The release notes lie in the firmware's folder of the static links, which is the
    // version's folder below the model's (as the static check finds them).
    const std::string model = context.connection.partNumber();
    // The model becomes a URL path component, so an unusable name leaves releaseNotesBase
    // unchanged.
    if (webupdate::is_safe_name(model))
        record.releaseNotesBase = context.staticBaseUrl + model + "/";
    return CheckAnswer::Answered;
}

int ApiFirmwareChannel::update(FirmwareUpdateContext& context) {
    if (!context.check.apiCheckSucceeded)
        return kChannelNotUsed;
    // Only the query and the check's reply matter to the fetch; offeredRevision is read from the
    // record below instead.
    ApiCheckState state;
    state.apiCheckSucceeded = true;
    state.firmwareQuery = context.check.firmwareQuery;
    state.updateCheckResult = context.check.updateCheckResult;
    std::string target;
    const int result =
        RunApiUpdate(context.connection, state, context.revisionUpdate, context.storagePath.string(), context.sink,
                     context.cancel, [&](ApiUpdateFiles& files) {
                         // Filled as the writer is called, so a run that wrote the device records
                         // the version the writer was given.
                         target = files.targetVersion.text;
                         // Without a writer the result is kChannelNotUsed, which FetchAndWrite
                         // passes back because it is not 1.
                         return writer_ ? writer_(context, files) : kChannelNotUsed;
                     });
    // The web API's revision is the one its check offered for this version.
    if (result == oneclick::kUpdateDone)
        context.installed = oneclick::InstalledFirmware{target, context.check.offeredRevision};
    return result;
}

std::shared_ptr<FirmwareChannel> MakeApiFirmwareChannel() {
    return std::make_shared<ApiFirmwareChannel>([](FirmwareUpdateContext& context, ApiUpdateFiles& files) {
        // The engine step receives the dump-keeping hooks, so the device's dump/ files reach the
        // storage folder before its folders are emptied.
        return oneclick::update_firmware(context.sink, context.connection, context.connection.transferMode(),
                                         files.firmware, files.updater, files.localFolder, files.deviceVersion,
                                         files.targetVersion, context.cancel, DumpKeepingHooks(context.storagePath));
    });
}

} // namespace update
