#pragma once
// The three steps against the device: each holds the connection's mutex for its whole
// run, device task included, and reports one event.
//
// What the device's "dump/" holds is decided by its bytes, whatever the settings say:
// before the check compares and before the device is asked to expose its backup, every
// copy there that this computer does not hold byte for byte is fetched and kept (or
// completes the pair an earlier, killed transfer of this same device staged for it, when
// the device had named that copy for that stage), so the device may then replace its
// copy without asking. A copy this computer cannot keep for a reason of its own ends the
// step with that reason. Nothing else in "dump/" (a later read, another device's file, a
// copy exposed before the device named it) is ever taken for a device's backup.
//
// Check fetches the device's checksum file and compares it with the one saved beside
// this device's last backup; a failure on this computer's side is told as such, and
// only the device's own answer makes it a device without a backup. TransferFromKX
// stages the device's checksum file in the backup folder under a dated name before the
// device exposes anything (noted in the settings: StagedBackupKey), then the exposed
// copy beside it, puts the pair in place under this device's own name (a name another
// device's pair holds is never taken), writes and flushes the record with the digests of
// the pair's two files, drops the stage, and only then removes the exposed copy
// from the device; a failure says on which side and why. A transfer killed midway
// leaves the stage: the next check completes it from the device's copy and puts it in
// place first, then compares it with the device as any backup, so a device whose backup
// changed meanwhile gets the replace question before anything replaces the pair. A
// transfer that finds an earlier copy of its backup's name kept from "dump/" differing
// from the backup it took asks that question before it records anything. RestoreToKX sends only the pair whose
// files are the ones the record kept (told why otherwise), and has the device import it; only a
// reported success removes the sent copy.
#include "kestrix_manager/backup/EcuBackupSteps.h"
#include "kestrix_manager/device/KXTaskWindow.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // Stores every value and writes the settings file once; false when any failed.
    virtual bool WriteAllAndFlush(const std::vector<std::pair<std::string, std::string>>& values) = 0;
    // Removes the value and writes the settings file at once; false when either failed.
    virtual bool RemoveAndFlush(const std::string& key) = 0;
    // The keys stored that begin with `prefix` ("/Manage/StagedBackup-").
    virtual std::vector<std::string> KeysWithPrefix(const std::string& prefix) = 0;
};

// For the tests: asked before each change a transfer makes on either side (on the
// device or in the backup folder), and before each change of placing a pair an earlier
// transfer left, by the change's name ("exposed", "fetched", "place backup", ...); a
// false answer ends there, leaving everything as it stands, as a kill would. The
// program has none: every change goes ahead.
class TransferGate;
#ifdef KX_TEST_BUILD
class TransferGate {
public:
    virtual ~TransferGate() = default;
    virtual bool Allows(const char* change) = 0;
};
#endif

class EcuBackupDeviceSteps : public EcuBackupSteps {
public:
    using Log = std::function<void(const std::string&)>;
    EcuBackupDeviceSteps(KXConnection& connection, KXTaskWindow* window, EcuBackupRecords& records, Log log = {},
                         std::function<std::time_t()> clock = {});
#ifdef KX_TEST_BUILD
    // For the tests: `gate` outlives the steps.
    void SetGate(TransferGate* gate);
#endif

    EcuBackupDeviceFacts DeviceFacts() override;
    StepOutcome Check(EcuBackupContext& context) override;
    StepOutcome TransferFromKX(const EcuBackupContext& context) override;
    StepOutcome RestoreToKX(const EcuBackupContext& context) override;
    void Stop() override { stop_.store(true); }

    // The flag that ends a device task and a pending device question early.
    const std::atomic<bool>* stopFlag() const { return &stop_; }

private:
    struct DumpFindings;
    struct Transfer;
    // A transfer step's word: the outcome the transfer ends with, or none when the next
    // step goes on.
    using Ended = std::optional<StepOutcome>;
    void Note(const std::string& line) const;
    // Whether the test's gate lets the change go ahead (always, in the program).
    bool Allows(const char* change) const;
    // Fetches a device file; false with the clause that says on which side and why.
    bool Fetch(const std::string& localPath, const std::string& devicePath, std::string& why);
    // Fetches a device file into `scratch` and stages it under `staged` in the backup
    // folder; false with the clause that says on which side and why.
    bool FetchAndStage(const std::string& scratch, const std::string& devicePath, const EcuBackupFolder& folder,
                       const std::string& staged, std::string& why);
    // Makes sure this computer holds every copy in the device's "dump/": a copy an
    // earlier transfer's stage waits for completes it, any other it does not hold
    // byte for byte is kept under a dated name (added to `kept`).
    DumpFindings KeepDumpContents(const EcuBackupContext& context, const EcuBackupFolder& folder,
                                  std::vector<std::string>& kept);
    // Completes with the fetched copy `name` this device's noted stage (under
    // `stagedKey`) that has its checksum file and waits for the copy the device named
    // `name`; true when it did.
    bool CompleteStage(const EcuBackupFolder& folder, const std::string& stagedKey, const std::string& name,
                       const std::string& fetched);
    // The stage of the device recorded under `recordKey`: dropped where the recorded
    // pair holds its bytes, put in place and recorded when whole; a note that describes
    // nothing any more goes.
    void ResumeStaged(const EcuBackupFolder& folder, const std::string& recordKey);
    // Removes the staged checksum files no note waits for whose bytes another file of
    // the folder holds (a backup killed before the device named its copy leaves one).
    void DropLoneStagedSums(const EcuBackupFolder& folder);
    // The name the staged pair of the device recorded under `recordKey` goes under: its
    // record's, else the device's name when nothing but that pair holds it, else a free
    // dated one.
    std::string TargetName(const EcuBackupFolder& folder, const std::string& recordKey, const std::string& name,
                           const std::string& stage);
    // Whether another device's record than `recordKey` names `name`.
    bool RecordedByAnother(const std::string& recordKey, const std::string& name);
    // Puts the staged pair in place under TargetName and records it with its checksum
    // file's digest, the gate asked before each change; the name, or empty with errno
    // set and `stopped` saying whether the gate stopped it.
    std::string PlaceAndRecord(const EcuBackupFolder& folder, const std::string& recordKey,
                               const std::string& name, const std::string& stage, bool& stopped);

    // The transfer's steps, in order, after the dump's contents are kept; each ends the
    // transfer with its outcome, or lets the next step go on.
    // Stages the device's checksum file under a fresh dated name, noted in the settings.
    Ended StageChecksum(Transfer& transfer);
    // Has the device expose its backup; its name goes into the note.
    Ended Expose(Transfer& transfer, bool dumpAllHeld);
    // Fetches the exposed copy and stages it beside the checksum file, unless it differs
    // from an earlier copy of its name kept from "dump/" and the user has not agreed.
    Ended FetchCompareAndStage(Transfer& transfer);
    // Puts the staged pair in place under this device's name and records it.
    Ended PlaceAndRecordStaged(Transfer& transfer);
    // Drops the copies the placed pair now holds, then removes the exposed copy from
    // the device: the transfer's own end.
    StepOutcome Release(const Transfer& transfer);
    // Removes this transfer's staged copies and their note: the transfer ends without a
    // pair, and the device still holds what they copied.
    void DiscardStage(const Transfer& transfer);
    // Notes the clause and ends the transfer with it as the failure's reason.
    StepOutcome Failed(const std::string& clause) const;

    KXConnection& connection_;
    KXTaskWindow* window_;
    EcuBackupRecords& records_;
    Log log_;
    std::function<std::time_t()> clock_;
    TransferGate* gate_ = nullptr;  // the tests' alone
    std::atomic<bool> stop_{false};
};

} // namespace ecubackup
