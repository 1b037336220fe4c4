#pragma once
// The device work of the ECU data backup's three steps, behind one interface: the flow
// (EcuDataBackup) decides, this does. EcuBackupDeviceSteps does it against the
// connection; tests put a scripted executor in its place.
#include "kestrix_manager/backup/EcuBackupRules.h"

#include <string>
#include <vector>

namespace ecubackup {

// What the check finds out and the later steps use. Written by Check only.
struct EcuBackupContext {
    std::string tempFolder;    // storage folder + "/temp/"
    std::string backupFolder;  // storage folder + "/backup/"
    std::string settingsKey;   // this device's backup record
    std::string backupName;    // the local backup's name the record holds (a safe name or empty)
    // Copies the device's "dump/" held that this computer did not, kept by the check
    // under dated names without a checksum file: a backup a transfer takes that differs
    // from an earlier copy of its name is recorded only once the user has said so.
    std::vector<std::string> keptLeftovers;
    // The user said Yes to replacing the local backup in this flow (GUI thread, between
    // steps).
    bool replaceAgreed = false;
};

// What qualifies a device for a flow, read when the flow starts.
struct EcuBackupDeviceFacts {
    std::string platform;
    int ecuInstallState = -1;
    bool connected = false;
};

// What a step ends with: the one event it posts and that event's text (the backup's
// name with TransferDone, the reason with CheckFailed, TransferFailed and RestoreFailed).
struct StepOutcome {
    StepOutcome(Event e, std::string t = std::string()) : event(e), text(std::move(t)) {}
    Event event;
    std::string text;
};

class EcuBackupSteps {
public:
    virtual ~EcuBackupSteps() = default;

    virtual EcuBackupDeviceFacts DeviceFacts() = 0;
    // Each returns the one event its step posts, with its text. A transfer that takes a
    // backup differing from an earlier copy of its name kept from the device's "dump/"
    // returns Differs, before anything is put in place.
    virtual StepOutcome Check(EcuBackupContext& context) = 0;
    virtual StepOutcome TransferFromKX(const EcuBackupContext& context) = 0;
    virtual StepOutcome RestoreToKX(const EcuBackupContext& context) = 0;
    // Ends a running step as soon as it can (device questions answered with cancel,
    // device task ended); any thread.
    virtual void Stop() = 0;
};

} // namespace ecubackup
