#pragma once
// The firmware check of the Updates page, without windows: asks the channels in turn
// which firmware the connected Kestrix should run, fetches that firmware's release
// notes, and reports one result. Runs on the page's check worker thread.
#include "kestrix_manager/update/FirmwareChannel.h"
#include "kestrix_manager/update/ReleaseNotes.h"
#include "kestrix_manager/update/UpdateWorkerEvents.h"

#include <atomic>
#include <string>

namespace update {

struct FirmwareCheckJob {
    KXConnection& connection;
    UpdateSettings& settings;
    WorkerEvents& events;
    std::atomic<bool>& cancel;
    // Set from the first step to the last (or to a cancel check point).
    std::atomic<bool>& checkRunning;
    // The "Force firmware update" box, read on the GUI thread when the check started.
    bool forceUpdate;
    FirmwareCheckRecord& record;
    ReleaseNotesStore& notes;
    const FirmwareChannels& channels;
};

// Posts EndBusy and then CheckFinished (found version text, result): 1 newer firmware,
// 2 verification required, 0 up to date, -1 no result; or, when cancelled, EndBusy and
// CheckFinished("", -2) only.
void RunFirmwareCheck(FirmwareCheckJob& job);

// The setting that remembers which revision of a firmware version this PC installed on
// a device: "/Updates/" + device id + "/" + version + "/revision". Characters that the
// settings would read as path steps are escaped inside the components.
std::string RevisionGroupKey(const std::string& deviceId);
std::string RevisionKey(const std::string& deviceId, const std::string& versionText);

// The result 0 becomes 2 (verification required) when the server offers a revision that
// this PC has not recorded for the device (none recorded, or a lower one).
int ApplyRevisionRule(int result, int offeredRevision, int recordedRevision);

} // namespace update
