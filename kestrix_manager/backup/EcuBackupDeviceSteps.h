#pragma once
// The three steps against the device: each holds the connection's mutex for its whole
// run, device task included, and reports one event.
//
// Check fetches the device's checksum file and compares it with the one saved beside
// this device's last backup; a failure on this computer's side is told as such, and
// only the device's own answer makes it a device without a backup. TransferFromKX has
// the device expose its backup, fetches the backup and the checksum file to temporary
// files, puts the pair in place (an earlier different pair is kept), writes and
// flushes this device's record, and only then removes the exposed copy from the
// device; a failure says on which side and why. RestoreToKX sends the PC's backup and
// has the device import it; only a reported success removes the sent copy.
//
// The exposed copy is noted in the settings while it may lie on the device
// (ExposedCopyKey): a backup stopped midway leaves the note, and the next one lets the
// device replace that copy without asking the user, and a check that finds the backup
// safe on this computer removes it.
#include "kestrix_manager/backup/EcuBackupSteps.h"
#include "kestrix_manager/device/KXTaskWindow.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

class KXConnection;

namespace ecubackup {

// The settings the steps read and write.
class EcuBackupRecords {
public:
    virtual ~EcuBackupRecords() = default;
    // "/Globals/AppStoragePath".
    virtual std::string StoragePath() = 0;
    // The value under `key` as stored; empty when absent.
    virtual std::string Read(const std::string& key) = 0;
    // Stores the value and writes the settings file at once; false when either failed.
    virtual bool WriteAndFlush(const std::string& key, const std::string& value) = 0;
    // Removes the value and writes the settings file at once; false when either failed.
    virtual bool RemoveAndFlush(const std::string& key) = 0;
};

class EcuBackupDeviceSteps : public EcuBackupSteps {
public:
    using Log = std::function<void(const std::string&)>;
    EcuBackupDeviceSteps(KXConnection& connection, KXTaskWindow* window, EcuBackupRecords& records, Log log = {},
                         std::function<std::time_t()> clock = {});

    EcuBackupDeviceFacts DeviceFacts() override;
    StepOutcome Check(EcuBackupContext& context) override;
    StepOutcome TransferFromKX(const EcuBackupContext& context) override;
    StepOutcome RestoreToKX(const EcuBackupContext& context) override;
    void Stop() override { stop_.store(true); }

#ifdef KX_TEST_BUILD
    // Tests: asked before each change a transfer makes on either side; false ends the
    // step right there, leaving everything as a crash would.
    void setProceed(std::function<bool(const char* step)> proceed) { proceed_ = std::move(proceed); }
#endif

    // The flag that ends a device task and a pending device question early.
    const std::atomic<bool>* stopFlag() const { return &stop_; }

private:
    void Note(const std::string& line) const;
    // Fetches a device file; false with the clause that says on which side and why.
    bool Fetch(const std::string& localPath, const std::string& devicePath, std::string& why);
    // Removes this device's exposed copy when the note names it and the PC holds the
    // backup it was made for.
    void RemoveOwnExposedCopy(const EcuBackupContext& context);
    // The transfer's parts: the device exposes its backup (the exposed file's name in
    // `name`), then the backup and its checksum are fetched into the scratch folder and
    // put in the backup folder. Each gives the outcome that ends the transfer there, or
    // nothing when it goes on.
    std::optional<StepOutcome> Expose(const std::string& noteKey, std::string& name);
    std::optional<StepOutcome> FetchAndInstall(const EcuBackupContext& context, const std::string& name);
    // The transfer ends failed, for the reason `clause` gives (noted in the log).
    StepOutcome TransferFailed(const std::string& clause) const;
    bool Proceed(const char* step) const { return !proceed_ || proceed_(step); }

    KXConnection& connection_;
    KXTaskWindow* window_;
    EcuBackupRecords& records_;
    Log log_;
    std::function<std::time_t()> clock_;
    std::function<bool(const char*)> proceed_;  // set only by the tests: the layout is the same in every build
    std::atomic<bool> stop_{false};
};

} // namespace ecubackup
