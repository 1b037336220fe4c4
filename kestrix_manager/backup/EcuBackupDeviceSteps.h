#pragma once
// The three steps against the device: each holds the connection's mutex for its whole
// run, device task included, and reports one event.
//
// Check fetches the device's checksum file and compares it with the one saved beside
// this device's last backup; a failure on this computer's side is told as such, and
// only the device's own answer makes it a device without a backup. TransferFromKX has
// the device expose its backup, fetches the checksum file and then the backup, each
// kept at once in the backup folder under a dated name (the stage, noted in the
// settings: StagedBackupKey), puts the pair in place from there (an earlier different
// pair is kept), writes and flushes this device's record, drops the staged copies, and
// only then removes the exposed copy from the device; a failure says on which side and
// why. A transfer killed midway leaves the stage: the next check puts that pair in
// place first (completing it from the exposed copy when only the checksum had arrived)
// and then compares it with the device as any backup, so a device whose backup changed
// meanwhile gets the replace question before anything replaces the pair. RestoreToKX sends the PC's backup and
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
class EcuBackupFolder;
}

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

    ~EcuBackupDeviceSteps() override;

#ifdef KX_TEST_BUILD
    // Tests: asked before each change a transfer makes on either side; false ends the
    // step right there, leaving everything as a crash would. Kept apart from the
    // object, so its layout is the same in every build.
    void setProceed(std::function<bool(const char* step)> proceed);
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
    // Asked before each change a transfer makes; always true but in a test (setProceed).
    bool Proceed(const char* step) const;
    // Puts the staged pair in place (EcuBackupFolder::InstallStaged); `stopped` is set
    // when a test stopped it midway.
    bool InstallStaged(const EcuBackupFolder& folder, const std::string& name, const std::string& staged,
                       bool& stopped) const;
    // The transfer's parts, in order; each gives the step's outcome when the transfer
    // ends with it. The device exposes its backup (`name`), the exposed copy noted in
    // the settings first; an earlier run's leftover copy kept on this computer is
    // `keptLeftover`.
    std::optional<StepOutcome> Expose(const EcuBackupContext& context, std::string& name, std::string& keptLeftover);
    // The checksum file and the exposed copy fetched and staged under `staged`.
    std::optional<StepOutcome> StageFromDevice(const EcuBackupContext& context, const EcuBackupFolder& folder,
                                               const std::string& name, std::string& staged);
    // The staged pair put in place under `name` and this device's record written.
    std::optional<StepOutcome> PutInPlaceAndRecord(const EcuBackupContext& context, const EcuBackupFolder& folder,
                                                   const std::string& name, const std::string& staged);
    // The staged copies dropped, then the device's exposed copy removed.
    StepOutcome Release(const EcuBackupContext& context, const EcuBackupFolder& folder, const std::string& name,
                        const std::string& staged, const std::string& keptLeftover);
    // A failed transfer: logged, and told as the sentence after the message's first.
    StepOutcome TransferFailed(const std::string& clause) const;
    // Fetches the device's checksum file and then its exposed copy `name`, each staged
    // at once under `staged` in the backup folder; false with the clause that says on
    // which side and why.
    bool FetchAndStage(const EcuBackupContext& context, const EcuBackupFolder& folder, const std::string& name,
                       const std::string& staged, std::string& why);
    // A pair that a transfer staged and did not put in place (it was killed): put in
    // place now and recorded, completed first from the device's exposed copy when only
    // its checksum was staged.
    void ResumeStaged(const EcuBackupContext& context, const EcuBackupFolder& folder);
    // Makes sure this computer holds the bytes of the exposed copy an earlier run left
    // (`note` names it) before the device may replace it: fetched and kept under a dated
    // name unless the backup or a kept copy holds the same bytes. False when that could
    // not be made sure. `kept` is the dated name it was kept under, if it was.
    bool KeepLeftoverCopy(const EcuBackupContext& context, const EcuBackupFolder& folder, const std::string& note,
                          std::string& kept);

    KXConnection& connection_;
    KXTaskWindow* window_;
    EcuBackupRecords& records_;
    Log log_;
    std::function<std::time_t()> clock_;
    std::atomic<bool> stop_{false};
};

} // namespace ecubackup
