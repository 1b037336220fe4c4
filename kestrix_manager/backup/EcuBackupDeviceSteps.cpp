#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"

#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "Util/Md5.h"
#include "Util/PartFile.h"
#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXMTaskExposeData.h"
#include "kestrix_manager/device/KXMTaskImportData.h"
#include "usb/USBManagerBase.h"
#include "usb/records/FileInfo2.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace ecubackup {

namespace {

constexpr const char* kDeviceChecksum = "backupcksum";
const std::string kDumpFolder = "dump/";

// The base of the dated name a pair is staged under before the device names its copy.
constexpr const char* kStageBase = "ecu_backup";

// A step's scratch file in the storage folder's "temp": its folder made when missing,
// and a check that it can be written, so a local problem is never taken for a device
// without a backup. Private: the fetch writes into it or takes its mode, so the copy in
// the storage folder is never readable by others. Removed when the step is done with it,
// so a clean exit leaves "temp" empty.
class Scratch {
public:
    Scratch(const std::string& tempFolder, const char* name) : folder_(tempFolder), path_(tempFolder + name) {}
    ~Scratch() { unlink(path_.c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    // 0, or the system's error number.
    int Prepare() const {
        std::string folder = folder_;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0700) != 0)
            return errno;
        unlink(path_.c_str());
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        close(fd);
        return 0;
    }

private:
    std::string folder_;
    std::string path_;
};

// A settings value that names a file of the backup folder: a plain name, or nothing.
std::string SafeName(const std::string& value) { return IsSafeDeviceFileName(value) ? value : std::string(); }

// Whether the device still answers: after a failed request this tells a device that
// lacks a file from one that went away (whose connection may not know it yet).
bool LinkAlive(KXConnection& connection) {
    std::vector<update::FileInfo2> root;
    return connection.isConnected() && connection.device()->listDirectory("", root);
}

std::string LocalClause(const char* doing, const std::string& path, int error) {
    return std::string("this computer could not ") + doing + " " + path + ": " + std::strerror(error);
}

// What went wrong on the device's side of a request, from the command channel's result.
std::string DeviceWhy(KXConnection& connection, int code) {
    if (code == -5 || !connection.isConnected())
        return "it was disconnected";
    if (code == -116)
        return "it did not answer in time";
    if (code == 1)
        return "it refused";
    return "its reply could not be read";
}

// A clause as the sentence that follows a message's first one.
std::string Sentence(std::string clause) {
    if (!clause.empty())
        clause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(clause[0])));
    return clause + ".";
}

// The digest of a checksum file, as the record keeps it; empty when it cannot be read.
std::string DigestOf(const std::string& path) {
    std::string digest;
    return FileMd5Hex(path.c_str(), digest) ? digest : std::string();
}

} // namespace

EcuBackupDeviceSteps::EcuBackupDeviceSteps(KXConnection& connection, KXTaskWindow* window, EcuBackupRecords& records,
                                           Log log, std::function<std::time_t()> clock)
    : connection_(connection), window_(window), records_(records), log_(std::move(log)), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] { return std::time(nullptr); };
}

#ifdef KX_TEST_BUILD
void EcuBackupDeviceSteps::SetGate(TransferGate* gate) { gate_ = gate; }
#endif

bool EcuBackupDeviceSteps::Allows(const char* change) const {
#ifdef KX_TEST_BUILD
    return !gate_ || gate_->Allows(change);
#else
    (void)change;
    return true;
#endif
}

void EcuBackupDeviceSteps::Note(const std::string& line) const {
    if (log_)
        log_("ECU data backup: " + line);
}

bool EcuBackupDeviceSteps::Fetch(const std::string& localPath, const std::string& devicePath, std::string& why) {
    auto device = connection_.device();
    if (device->getFile(localPath, devicePath))
        return true;
    const usb::TransferFailure failure = device->lastTransferFailure();
    why = failure.local ? LocalClause("write", localPath, failure.code)
                        : "the Kestrix did not send " + devicePath + ": " + DeviceWhy(connection_, failure.code);
    return false;
}

struct EcuBackupDeviceSteps::DumpFindings {
    // Every copy there is held by this computer now (false: the listing or a copy could
    // not be had, so the device's own question about replacing it goes to the user).
    bool allHeld = true;
    std::vector<std::string> held;  // the names of the copies held
    // Why a copy this computer did not hold could not be kept on its side (a full disk):
    // the user is told, and nothing is compared or taken meanwhile.
    std::string notKept;
};

bool EcuBackupDeviceSteps::FetchAndStage(const std::string& scratch, const std::string& devicePath,
                                         const EcuBackupFolder& folder, const std::string& staged,
                                         std::string& why) {
    if (!Fetch(scratch, devicePath, why))
        return false;
    if (!folder.Stage(staged, scratch)) {
        why = LocalClause("write", folder.FileOf(staged), errno);
        return false;
    }
    return true;
}

bool EcuBackupDeviceSteps::CompleteStage(const EcuBackupFolder& folder, const std::string& stagedKey,
                                         const std::string& name, const std::string& fetched) {
    // Only this device's own stage, and only with the copy the device named for it: a
    // copy that appeared in "dump/" since (a later read, a file of another device's)
    // proves nothing and is kept as any other.
    const StagedNote note = ParseStagedNote(records_.Read(stagedKey));
    if (note.name.empty() || note.name != name || !IsSafeDeviceFileName(note.stage) || folder.HasFile(note.stage) ||
        !folder.HasFile(EcuBackupFolder::SumName(note.stage)))
        return false;
    if (!folder.Stage(note.stage, fetched)) {
        Note("could not complete the backup an earlier run left in " + note.stage + ": " + std::strerror(errno));
        return false;
    }
    Note("completed the backup an earlier run left in " + note.stage + " with " + kDumpFolder + name);
    return true;
}

EcuBackupDeviceSteps::DumpFindings EcuBackupDeviceSteps::KeepDumpContents(const EcuBackupContext& context,
                                                                           const EcuBackupFolder& folder,
                                                                           std::vector<std::string>& kept) {
    DumpFindings found;
    std::vector<update::FileInfo2> entries;
    auto device = connection_.device();
    if (!device->listDirectory(kDumpFolder, entries)) {
        // No listing: a device without a "dump/" folder holds nothing there, but that
        // cannot be told from a failed request, so nothing counts as held.
        found.allHeld = false;
        return found;
    }
    const std::string stagedKey = StagedBackupKey(context.settingsKey);
    for (const auto& entry : entries) {
        if (entry.Directory)
            continue;
        const std::string name = entry.Name;
        if (!IsSafeDeviceFileName(name)) {
            found.allHeld = false;
            continue;
        }
        // A copy this computer could not keep for a reason of its own is told: the
        // device's side of the failure only makes it a copy not held.
        auto notKept = [&](const std::string& why, int localError) {
            Note("could not keep " + kDumpFolder + name + ": " + why);
            found.allHeld = false;
            if (localError != 0 && found.notKept.empty()) {
                found.notKept = "the backup " + kDumpFolder + name + " could not be kept on this computer: " + why +
                                ". It stays on the Kestrix";
                if (localError == ENOSPC || localError == EDQUOT)
                    found.notKept += ". Make room on that disk and try again";
            }
        };
        Scratch scratch(context.tempFolder, "ecu-dump");
        std::string why;
        if (const int error = scratch.Prepare()) {
            notKept(LocalClause("write", scratch.path(), error), error);
            continue;
        }
        if (!Fetch(scratch.path(), kDumpFolder + name, why)) {
            const usb::TransferFailure failure = device->lastTransferFailure();
            notKept(why, failure.local ? failure.code : 0);
            continue;
        }
        const bool held = folder.HoldsAnywhere(scratch.path());
        if (held || CompleteStage(folder, stagedKey, name, scratch.path())) {
            found.held.push_back(name);
            continue;
        }
        const std::string keptName = folder.FreeDatedName(name, clock_());
        if (keptName.empty() || !folder.Stage(keptName, scratch.path())) {
            const int error = keptName.empty() ? EEXIST : errno;
            notKept(LocalClause("write", folder.FileOf(keptName.empty() ? name : keptName), error), error);
            continue;
        }
        Note("kept " + kDumpFolder + name + ", which this computer did not hold, as " + keptName +
             " (its checksum file was not taken)");
        kept.push_back(keptName);
        found.held.push_back(name);
    }
    return found;
}

bool EcuBackupDeviceSteps::RecordedByAnother(const std::string& recordKey, const std::string& name) {
    for (const std::string& key : records_.KeysWithPrefix("/Manage/Backup-"))
        if (key != recordKey && records_.Read(key) == name)
            return true;
    return false;
}

std::string EcuBackupDeviceSteps::TargetName(const EcuBackupFolder& folder, const std::string& recordKey,
                                             const std::string& name, const std::string& stage) {
    const std::string recorded = SafeName(records_.Read(recordKey));
    if (!recorded.empty() && !RecordedByAnother(recordKey, recorded))
        return recorded;
    // Free, or holding part of this very pair (a place cut short).
    const std::string sum = EcuBackupFolder::SumName(name);
    const bool ownPart = folder.Taken(name) && SameBytes(folder.FileOf(name), folder.FileOf(stage)) &&
                         (!folder.Taken(sum) || SameBytes(folder.FileOf(sum), folder.FileOf(EcuBackupFolder::SumName(stage))));
    if ((!folder.Taken(name) || ownPart) && !RecordedByAnother(recordKey, name))
        return name;
    return folder.FreeDatedName(name, clock_());
}

std::string EcuBackupDeviceSteps::PlaceAndRecord(const EcuBackupFolder& folder, const std::string& recordKey,
                                                 const std::string& name, const std::string& stage, bool& stopped) {
    stopped = false;
    auto allows = [&](const char* change) {
        stopped = stopped || !Allows(change);
        return !stopped;
    };
    const std::string target = TargetName(folder, recordKey, name, stage);
    if (target.empty()) {
        errno = EEXIST;
        return std::string();
    }
    if (!folder.InstallStaged(target, stage, clock_(), allows))
        return std::string();
    if (!allows("installed")) {
        errno = ECANCELED;
        return std::string();
    }
    // The record follows the pair at once, with what its checksum file is: a crash later
    // must not make the next check take the backup again without asking.
    const std::string digest = DigestOf(folder.FileOf(EcuBackupFolder::SumName(target)));
    const std::string dataDigest = DigestOf(folder.FileOf(target));
    if (digest.empty() || dataDigest.empty() ||
        !records_.WriteAllAndFlush(
            {{recordKey, target}, {BackupChecksumKey(recordKey), digest}, {BackupDataKey(recordKey), dataDigest}})) {
        errno = EIO;
        return std::string();
    }
    return target;
}

void EcuBackupDeviceSteps::ResumeStaged(const EcuBackupFolder& folder, const std::string& recordKey) {
    // Notes of copies exposed on the device, kept by an earlier version: what "dump/"
    // holds is now decided by its bytes.
    for (const std::string& key : records_.KeysWithPrefix(kExposedBackupPrefix))
        records_.RemoveAndFlush(key);
    // This device's stage alone: another device's waits for that device, unless its
    // note describes nothing any more (a run killed before it staged a file).
    const std::string key = StagedBackupKey(recordKey);
    for (const std::string& other : records_.KeysWithPrefix(kStagedBackupPrefix)) {
        const StagedNote note = ParseStagedNote(records_.Read(other));
        if (other != key && (!IsSafeDeviceFileName(note.stage) || !folder.Taken(note.stage)))
            records_.RemoveAndFlush(other);
    }
    const std::string text = records_.Read(key);
    if (text.empty())
        return;
    const StagedNote note = ParseStagedNote(text);
    // A note the device never named its copy for can never be completed: nothing in
    // "dump/" is proven to be that stage's backup. Its checksum file stays until a later
    // backup holds the same bytes.
    if (note.stage.empty() || !IsSafeDeviceFileName(note.stage) || note.name.empty() ||
        !IsSafeDeviceFileName(note.name)) {
        records_.RemoveAndFlush(key);
        return;
    }
    // A transfer killed after it had recorded the pair: the stage holds its bytes.
    const std::string recorded = SafeName(records_.Read(recordKey));
    if (!recorded.empty())
        folder.DropStage(recorded, note.stage);
    const bool hasBackup = folder.HasFile(note.stage);
    const bool hasSum = folder.HasFile(EcuBackupFolder::SumName(note.stage));
    if (!hasBackup && !hasSum) {
        records_.RemoveAndFlush(key);  // describes nothing any more
        return;
    }
    // A part of a pair waits for the rest from its device; it stays under its dated
    // name whatever happens.
    if (!hasBackup || !hasSum)
        return;
    // A whole pair an earlier run fetched: in place before anything can replace it,
    // then checked against the device as any backup is.
    bool stopped = false;
    const std::string placed = PlaceAndRecord(folder, recordKey, note.name, note.stage, stopped);
    if (placed.empty()) {
        Note("could not put the backup an earlier run left in " + note.stage + " in place: " + std::strerror(errno));
        return;
    }
    Note("put in place the backup an earlier run left in " + note.stage + " as " + placed);
    folder.DropStage(placed, note.stage);
    records_.RemoveAndFlush(key);
}

void EcuBackupDeviceSteps::DropLoneStagedSums(const EcuBackupFolder& folder) {
    std::vector<std::string> noted;
    for (const std::string& key : records_.KeysWithPrefix(kStagedBackupPrefix))
        noted.push_back(ParseStagedNote(records_.Read(key)).stage);
    for (const std::string& stage : folder.LoneSums(kStageBase)) {
        // A note still waits for it, or it is the only copy of what it holds: it stays.
        const std::string sum = EcuBackupFolder::SumName(stage);
        if (std::find(noted.begin(), noted.end(), stage) != noted.end() || !folder.HoldsElsewhere(sum))
            continue;
        if (unlink(folder.FileOf(sum).c_str()) == 0)
            Note("removed " + sum + ", a checksum file an earlier backup staged and never completed, held as " +
                 "another file of the folder");
    }
    util::SyncFolder(folder.path());
}

EcuBackupDeviceFacts EcuBackupDeviceSteps::DeviceFacts() {
    const kx::DeviceSettings settings = connection_.settings();
    return {settings.platform, settings.ecuInstallState, connection_.isConnected()};
}

StepOutcome EcuBackupDeviceSteps::Check(EcuBackupContext& context) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    const std::string storage = records_.StoragePath();
    context.tempFolder = storage + "/temp/";
    context.backupFolder = storage + "/backup/";
    std::string why;
    if (storage.empty() || !EcuBackupFolder(context.backupFolder).Prepare(&why)) {
        Note("backup folder " + context.backupFolder + ": " + (storage.empty() ? "no storage folder" : why));
        return Event::FolderError;
    }
    const EcuBackupFolder folder(context.backupFolder);

    const kx::DeviceSettings settings = connection_.settings();
    context.settingsKey = BackupSettingsKey(connection_.partNumber(), settings.serial, settings.boardType);
    // Before anything is compared or replaced, whoever the settings name.
    const DumpFindings dump = KeepDumpContents(context, folder, context.keptLeftovers);
    if (!dump.notKept.empty()) {
        Note(dump.notKept);
        return StepOutcome(Event::CheckFailed, dump.notKept + ".");
    }
    ResumeStaged(folder, context.settingsKey);
    context.backupName = records_.Read(context.settingsKey);
    if (!context.backupName.empty() && !IsSafeDeviceFileName(context.backupName)) {
        // A record that could name a path outside the folder: as if there were none.
        Note("the record " + context.settingsKey + " holds no usable file name; taking a new backup");
        context.backupName.clear();
    }
    if (context.backupName.empty())
        return Event::Transfer;

    // This computer's failures end the check with their reason: they say nothing of
    // the device, and must never lead to a question that writes to it.
    auto localFailure = [this](const std::string& clause) {
        Note(clause);
        return StepOutcome(Event::CheckFailed, clause + ".");
    };
    CheckFacts facts;
    const Scratch scratch(context.tempFolder, kDeviceChecksum);
    if (const int error = scratch.Prepare())
        return localFailure(LocalClause("write", scratch.path(), error));
    auto device = connection_.device();
    if (device->getFile(scratch.path(), kDeviceChecksum)) {
        facts.device = ChecksumOf(scratch.path());
        if (facts.device == Checksum::Unreadable)
            return localFailure(
                LocalClause("read", scratch.path(), access(scratch.path().c_str(), R_OK) != 0 ? errno : EIO));
    } else {
        const usb::TransferFailure failure = device->lastTransferFailure();
        if (failure.local)
            return localFailure(LocalClause("write", scratch.path(), failure.code));
        // Only the device's refusal says that it holds no checksum file.
        facts.noAnswer = failure.code != 1;
        if (facts.noAnswer)
            Note("the Kestrix gave no answer about its checksum file: " + DeviceWhy(connection_, failure.code));
    }
    const std::string localSum = folder.FileOf(EcuBackupFolder::SumName(context.backupName));
    facts.local = ChecksumOf(localSum);
    facts.sameBytes = facts.device != Checksum::Unreadable && facts.local != Checksum::Unreadable &&
                      SameBytes(scratch.path(), localSum);
    facts.localBackupExists = folder.HasFile(context.backupName);
    const Event decided = DecideCheck(facts);
    // The device's exposed copy of the backup this computer holds goes.
    if (decided == Event::Finished && facts.sameBytes && facts.localBackupExists &&
        std::find(dump.held.begin(), dump.held.end(), context.backupName) != dump.held.end() &&
        device->deleteFile(kDumpFolder + context.backupName))
        Note("removed " + kDumpFolder + context.backupName + ", left on the Kestrix by an earlier backup");
    return decided;
}

// What the transfer's steps hand on to each other.
struct EcuBackupDeviceSteps::Transfer {
    explicit Transfer(const EcuBackupContext& c) : context(c), folder(c.backupFolder), kept(c.keptLeftovers) {}
    const EcuBackupContext& context;
    const EcuBackupFolder folder;
    // Copies kept from "dump/" under dated names, by the check and by this transfer.
    std::vector<std::string> kept;
    std::string stagedKey;  // the settings' note of this device's stage
    StagedNote earlier;     // the stage an earlier transfer of this device left
    StagedNote note;        // this transfer's stage, and the name the device gave its copy
    std::string placed;     // the name the pair went under
};

StepOutcome EcuBackupDeviceSteps::TransferFromKX(const EcuBackupContext& context) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    Transfer transfer(context);
    const DumpFindings dump = KeepDumpContents(context, transfer.folder, transfer.kept);
    if (!dump.notKept.empty())
        return Failed(dump.notKept);
    if (Ended ended = StageChecksum(transfer))
        return *ended;
    if (Ended ended = Expose(transfer, dump.allHeld))
        return *ended;
    if (Ended ended = FetchCompareAndStage(transfer))
        return *ended;
    if (Ended ended = PlaceAndRecordStaged(transfer))
        return *ended;
    return Release(transfer);
}

StepOutcome EcuBackupDeviceSteps::Failed(const std::string& clause) const {
    Note(clause);
    return StepOutcome(Event::TransferFailed, Sentence(clause));
}

void EcuBackupDeviceSteps::DiscardStage(const Transfer& transfer) {
    for (const auto& file : {transfer.note.stage, EcuBackupFolder::SumName(transfer.note.stage)})
        unlink(transfer.folder.FileOf(file).c_str());
    util::SyncFolder(transfer.folder.path());
    records_.RemoveAndFlush(transfer.stagedKey);
}

EcuBackupDeviceSteps::Ended EcuBackupDeviceSteps::StageChecksum(Transfer& transfer) {
    // Before the device exposes anything: once a copy is out, a kill and then a tune of
    // the vehicle would leave that copy without the checksum that describes it.
    const EcuBackupFolder& folder = transfer.folder;
    transfer.stagedKey = StagedBackupKey(transfer.context.settingsKey);
    transfer.earlier = ParseStagedNote(records_.Read(transfer.stagedKey));
    transfer.note = {folder.FreeDatedName(kStageBase, clock_()), std::string()};
    if (transfer.note.stage.empty())
        return Failed(LocalClause("put the backup in place in", folder.path(), EEXIST));
    if (!records_.WriteAndFlush(transfer.stagedKey, FormatStagedNote(transfer.note)))
        Note("could not note the staged backup in the settings");
    const Scratch sum(transfer.context.tempFolder, "ecu-backup_sum");
    std::string why;
    if (const int error = sum.Prepare())
        why = LocalClause("write", sum.path(), error);
    if (!why.empty() ||
        !FetchAndStage(sum.path(), kDeviceChecksum, folder, EcuBackupFolder::SumName(transfer.note.stage), why)) {
        DiscardStage(transfer);
        return Failed(why);
    }
    return std::nullopt;
}

EcuBackupDeviceSteps::Ended EcuBackupDeviceSteps::Expose(Transfer& transfer, bool dumpAllHeld) {
    KXMTaskExposeData task(&connection_, window_);
    task.setCancelFlag(&stop_);
    // Every copy "dump/" held is on this computer: the device may replace its copy
    // without asking; otherwise its question goes to the user.
    task.replaceOwnCopy = dumpAllHeld;
    const bool ran = task.run(KXMTaskExposeData::kCommand);
    if (!task.fileName.empty()) {
        transfer.note.name = task.fileName;
        if (!records_.WriteAndFlush(transfer.stagedKey, FormatStagedNote(transfer.note)))
            Note("could not note the staged backup in the settings");
    }
    if (!ran && !stop_.load() && !LinkAlive(connection_)) {
        DiscardStage(transfer);
        return Failed("the Kestrix was disconnected while it exposed its backup");
    }
    if (!ran || !task.done) {
        DiscardStage(transfer);
        // The user kept the device's earlier copy: no backup comes to this computer.
        if (ran && task.declinedReplace)
            return Event::Declined;
        // The device said why (its messages were shown while the task ran).
        return Event::Finished;
    }
    if (task.fileName.empty()) {
        DiscardStage(transfer);
        // No name, or one that could leave the folder: nothing is fetched or deleted
        // (a bare "dump/" would name the device's whole folder).
        return Failed(task.fileNameRefused ? "the Kestrix named a backup file that cannot be kept on this computer"
                                           : "the Kestrix named no backup file");
    }
    if (!Allows("exposed"))
        return Event::Finished;
    return std::nullopt;
}

EcuBackupDeviceSteps::Ended EcuBackupDeviceSteps::FetchCompareAndStage(Transfer& transfer) {
    const EcuBackupFolder& folder = transfer.folder;
    const std::string& name = transfer.note.name;
    const Scratch backup(transfer.context.tempFolder, "ecu-backup");
    std::string why;
    if (const int error = backup.Prepare())
        why = LocalClause("write", backup.path(), error);
    if (!why.empty() || !Fetch(backup.path(), kDumpFolder + name, why)) {
        DiscardStage(transfer);
        return Failed(why);
    }
    // An earlier copy of the backup under this name, kept from "dump/" without its
    // checksum file, that differs: the device's backup changed since, and the user
    // says whether this one is to be the recorded backup.
    const bool changed = std::any_of(transfer.kept.begin(), transfer.kept.end(), [&](const std::string& k) {
        return EcuBackupFolder::NameOfKept(k) == name && !SameBytes(folder.FileOf(k), backup.path());
    });
    if (changed && !transfer.context.replaceAgreed) {
        DiscardStage(transfer);
        Note("the backup on the Kestrix differs from the earlier copy kept from " + kDumpFolder + name);
        return Event::Differs;
    }
    if (!folder.Stage(transfer.note.stage, backup.path())) {
        why = LocalClause("write", folder.FileOf(transfer.note.stage), errno);
        DiscardStage(transfer);
        return Failed(why);
    }
    if (!Allows("fetched"))
        return Event::Finished;
    return std::nullopt;
}

EcuBackupDeviceSteps::Ended EcuBackupDeviceSteps::PlaceAndRecordStaged(Transfer& transfer) {
    bool stopped = false;
    transfer.placed =
        PlaceAndRecord(transfer.folder, transfer.context.settingsKey, transfer.note.name, transfer.note.stage, stopped);
    if (transfer.placed.empty()) {
        const int error = errno;
        // Stopped by the gate: everything stays as it stands, the stage included.
        if (stopped)
            return Event::Finished;
        if (error == EIO)
            return Failed("this computer could not store the backup's record in its settings file");
        return Failed(LocalClause("put the backup in place in", transfer.folder.path(), error));
    }
    if (!Allows("recorded"))
        return Event::Finished;
    return std::nullopt;
}

StepOutcome EcuBackupDeviceSteps::Release(const Transfer& transfer) {
    const EcuBackupFolder& folder = transfer.folder;
    const std::string& placed = transfer.placed;
    const std::string& name = transfer.note.name;
    folder.DropStage(placed, transfer.note.stage);
    records_.RemoveAndFlush(transfer.stagedKey);
    // An earlier stage of this device and the copies kept from "dump/" that hold the
    // same bytes: the pair holds them now.
    if (!transfer.earlier.stage.empty() && IsSafeDeviceFileName(transfer.earlier.stage))
        folder.DropStage(placed, transfer.earlier.stage);
    for (const auto& k : transfer.kept)
        folder.DropStage(placed, k);
    DropLoneStagedSums(folder);
    // The exposed copy goes only now that both files are safe on the PC.
    if (!connection_.device()->deleteFile(kDumpFolder + name)) {
        return Failed("the Kestrix did not remove " + kDumpFolder + name + ": " +
                      (LinkAlive(connection_) ? "it refused" : "it was disconnected"));
    }
    return {Event::TransferDone, placed};
}

StepOutcome EcuBackupDeviceSteps::RestoreToKX(const EcuBackupContext& context) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    const std::string& name = context.backupName;
    const EcuBackupFolder folder(context.backupFolder);
    auto refused = [this](const std::string& clause) {
        Note(clause);
        return StepOutcome(Event::RestoreFailed, Sentence(clause));
    };
    if (!IsSafeDeviceFileName(name) || !folder.HasFile(name))
        return refused("this computer no longer holds the backup " + folder.FileOf(name) + "; nothing was sent");
    // Only the pair this device's record kept: its checksum file is the one recorded (a
    // record of an earlier version, without it, only when no other device's names it).
    const std::string recorded = records_.Read(BackupChecksumKey(context.settingsKey));
    if (recorded.empty() ? RecordedByAnother(context.settingsKey, name)
                         : DigestOf(folder.FileOf(EcuBackupFolder::SumName(name))) != recorded)
        return refused(folder.FileOf(name) + " is not the backup recorded for this Kestrix; nothing was sent");
    // And its data file still has the bytes the backup took (a record of an earlier
    // version keeps no digest of it).
    const std::string recordedData = records_.Read(BackupDataKey(context.settingsKey));
    if (!recordedData.empty() && DigestOf(folder.FileOf(name)) != recordedData)
        return refused(folder.FileOf(name) + " has changed since the backup was taken; nothing was sent");
    // Under the name the device gave it: a pair kept under a dated name (its own name
    // held another device's) goes back as the device named it.
    const std::string kept = EcuBackupFolder::NameOfKept(name);
    const std::string sent = kDumpFolder + (kept.empty() ? name : kept);
    auto device = connection_.device();
    if (!device->sendFile(folder.FileOf(name), sent)) {
        Note("sending " + name + " failed");
        return Event::RestoreFailed;
    }
    KXMTaskImportData task(&connection_, window_);
    task.setCancelFlag(&stop_);
    const bool ran = task.run(KXMTaskImportData::kCommand);
    // Only a run to its end with the device's success counts; otherwise the sent
    // copy stays on the device.
    if (!ran || !task.done) {
        Note(ran ? "the Kestrix did not import the backup" : "the import broke off");
        return Event::RestoreFailed;
    }
    device->deleteFile(sent);
    return Event::RestoreDone;
}

} // namespace ecubackup
