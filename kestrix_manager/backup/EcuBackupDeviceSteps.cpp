#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"

#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXMTaskExposeData.h"
#include "kestrix_manager/device/KXMTaskImportData.h"
#include "usb/USBManagerBase.h"
#include "usb/records/FileInfo2.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace ecubackup {

namespace {

constexpr const char* kDeviceChecksum = "backupcksum";
const std::string kDumpFolder = "dump/";

// The scratch file the device's checksum is fetched into: its folder made when missing,
// and a check that it can be written, so a local problem is never taken for a device
// without a backup. The file stays, empty and private: the fetch writes into it or
// takes its mode, so the copy in the storage folder is never readable by others.
// 0, or the system's error number.
int PrepareScratch(const std::string& tempFolder, const std::string& scratch) {
    std::string folder = tempFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0700) != 0)
        return errno;
    unlink(scratch.c_str());
    const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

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

// The note of an exposed copy: the dump folder, or a plain file in it.
bool IsExposedNote(const std::string& note) {
    return note == kDumpFolder ||
           (note.rfind(kDumpFolder, 0) == 0 && IsSafeDeviceFileName(note.substr(kDumpFolder.size())));
}

} // namespace

EcuBackupDeviceSteps::EcuBackupDeviceSteps(KXConnection& connection, KXTaskWindow* window, EcuBackupRecords& records,
                                           Log log, std::function<std::time_t()> clock)
    : connection_(connection), window_(window), records_(records), log_(std::move(log)), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] { return std::time(nullptr); };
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

void EcuBackupDeviceSteps::RemoveOwnExposedCopy(const EcuBackupContext& context) {
    const std::string key = ExposedCopyKey(context.settingsKey);
    const std::string note = records_.Read(key);
    if (note.empty() || note != kDumpFolder + context.backupName || !IsExposedNote(note))
        return;
    if (!connection_.device()->deleteFile(note)) {
        // Gone already (the user removed it): the note has done its work.
        std::vector<update::FileInfo2> dump;
        if (!connection_.device()->listDirectory(kDumpFolder, dump))
            return;
        for (const auto& entry : dump)
            if (entry.Name == context.backupName)
                return;
    }
    Note("removed " + note + ", left on the Kestrix by an earlier backup");
    records_.RemoveAndFlush(key);
}

bool EcuBackupDeviceSteps::FetchAndStage(const EcuBackupContext& context, const EcuBackupFolder& folder,
                                         const std::string& name, const std::string& staged, std::string& why) {
    struct Piece {
        std::string scratch, devicePath, stagedName;
    };
    const Piece pieces[] = {{context.tempFolder + "ecu-backup_sum", kDeviceChecksum, EcuBackupFolder::SumName(staged)},
                            {context.tempFolder + "ecu-backup", kDumpFolder + name, staged}};
    for (const Piece& piece : pieces) {
        if (const int error = PrepareScratch(context.tempFolder, piece.scratch))
            why = LocalClause("write", piece.scratch, error);
        else if (Fetch(piece.scratch, piece.devicePath, why) && !folder.Stage(piece.stagedName, piece.scratch))
            why = LocalClause("write", folder.FileOf(piece.stagedName), errno);
        if (!why.empty()) {
            unlink(piece.scratch.c_str());
            return false;
        }
    }
    return true;
}

void EcuBackupDeviceSteps::ResumeStaged(const EcuBackupContext& context, const EcuBackupFolder& folder) {
    const std::string key = StagedBackupKey(context.settingsKey);
    const std::string staged = records_.Read(key);
    if (staged.empty())
        return;
    const std::string name = EcuBackupFolder::NameOfKept(staged);
    if (name.empty() || !IsSafeDeviceFileName(staged) || !IsSafeDeviceFileName(name)) {
        records_.RemoveAndFlush(key);
        return;
    }
    const std::string stagedSum = EcuBackupFolder::SumName(staged);
    if (!folder.HasFile(staged) && folder.HasFile(stagedSum)) {
        // The checksum was staged, the backup not yet: it is still the copy that run had
        // the device expose, which stays in "dump/" until the pair is in place.
        const std::string exposed = kDumpFolder + name;
        const std::string scratch = context.tempFolder + "ecu-backup";
        std::string why;
        if (records_.Read(ExposedCopyKey(context.settingsKey)) == exposed &&
            !(PrepareScratch(context.tempFolder, scratch) == 0 && Fetch(scratch, exposed, why) &&
              folder.Stage(staged, scratch))) {
            unlink(scratch.c_str());
            Note("could not complete the backup an earlier run left in " + staged +
                 (why.empty() ? std::string() : ": " + why));
            return;  // the record stays: the next check tries again
        }
    }
    if (folder.HasFile(staged) && folder.HasFile(stagedSum)) {
        // A whole pair an earlier run fetched: in place before anything can replace it,
        // then checked against the device as any backup is.
        if (!folder.InstallStaged(name, staged, clock_())) {
            Note("could not put the backup an earlier run left in " + staged + " in place: " + std::strerror(errno));
            return;
        }
        if (!records_.WriteAndFlush(context.settingsKey, name))
            return;
        Note("put in place the backup an earlier run left in " + staged);
        folder.DropStage(name, staged);
    }
    // Whatever part of a pair is left stays under its dated name.
    records_.RemoveAndFlush(key);
}

bool EcuBackupDeviceSteps::KeepLeftoverCopy(const EcuBackupContext& context, const EcuBackupFolder& folder,
                                            const std::string& note, std::string& kept) {
    if (note == kDumpFolder)
        return false;  // stopped before the copy's name was noted: not known to be kept
    const std::string name = note.substr(kDumpFolder.size());
    const std::string scratch = context.tempFolder + "ecu-backup";
    if (PrepareScratch(context.tempFolder, scratch) != 0)
        return false;
    auto device = connection_.device();
    if (!device->getFile(scratch, note)) {
        const usb::TransferFailure failure = device->lastTransferFailure();
        unlink(scratch.c_str());
        return !failure.local && failure.code == 1;  // refused: the copy is gone
    }
    if (folder.Holds(name, scratch)) {
        unlink(scratch.c_str());
        return true;
    }
    // A run killed before the checksum reached this computer, and the device's backup
    // changed since: these bytes may be the only copy of the earlier backup.
    kept = folder.StageName(name, clock_());
    if (kept.empty() || !folder.Stage(kept, scratch)) {
        kept.clear();
        unlink(scratch.c_str());
        return false;
    }
    Note("kept the copy an earlier backup left in " + note + " as " + kept + " (its checksum file was not taken)");
    return true;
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
    ResumeStaged(context, folder);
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
    const std::string scratch = context.tempFolder + kDeviceChecksum;
    if (const int error = PrepareScratch(context.tempFolder, scratch))
        return localFailure(LocalClause("write", scratch, error));
    auto device = connection_.device();
    if (device->getFile(scratch, kDeviceChecksum)) {
        facts.device = ChecksumOf(scratch);
        if (facts.device == Checksum::Unreadable)
            return localFailure(LocalClause("read", scratch, access(scratch.c_str(), R_OK) != 0 ? errno : EIO));
    } else {
        const usb::TransferFailure failure = device->lastTransferFailure();
        if (failure.local)
            return localFailure(LocalClause("write", scratch, failure.code));
        // Only the device's refusal says that it holds no checksum file.
        facts.noAnswer = failure.code != 1;
        if (facts.noAnswer)
            Note("the Kestrix gave no answer about its checksum file: " + DeviceWhy(connection_, failure.code));
    }
    const std::string localSum = folder.FileOf(EcuBackupFolder::SumName(context.backupName));
    facts.local = ChecksumOf(localSum);
    facts.sameBytes = facts.device != Checksum::Unreadable && facts.local != Checksum::Unreadable &&
                      SameBytes(scratch, localSum);
    facts.localBackupExists = folder.HasFile(context.backupName);
    const Event decided = DecideCheck(facts);
    if (decided == Event::Finished && facts.sameBytes && facts.localBackupExists)
        RemoveOwnExposedCopy(context);
    return decided;
}

StepOutcome EcuBackupDeviceSteps::TransferFromKX(const EcuBackupContext& context) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    std::string name, keptLeftover;
    if (const auto ended = Expose(context, name, keptLeftover))
        return *ended;
    if (!Proceed("exposed"))
        return Event::Finished;
    const EcuBackupFolder folder(context.backupFolder);
    std::string staged;
    if (const auto ended = StageFromDevice(context, folder, name, staged))
        return *ended;
    if (const auto ended = PutInPlaceAndRecord(context, folder, name, staged))
        return *ended;
    return Release(context, folder, name, staged, keptLeftover);
}

StepOutcome EcuBackupDeviceSteps::TransferFailed(const std::string& clause) const {
    Note(clause);
    return StepOutcome(Event::TransferFailed, Sentence(clause));
}

std::optional<StepOutcome> EcuBackupDeviceSteps::Expose(const EcuBackupContext& context, std::string& name,
                                                        std::string& keptLeftover) {
    // The note goes down before the device exposes anything, so a copy left by a stop
    // at any later point is known for this program's own.
    const std::string noteKey = ExposedCopyKey(context.settingsKey);
    const bool ownLeftover = IsExposedNote(records_.Read(noteKey));
    if (!ownLeftover && !records_.WriteAndFlush(noteKey, kDumpFolder))
        Note("could not note the exposed copy in the settings");

    KXMTaskExposeData task(&connection_, window_);
    task.setCancelFlag(&stop_);
    // The device replaces its own leftover without asking only once this computer holds
    // its bytes; otherwise the device's question goes to the user.
    task.replaceOwnCopy = ownLeftover && KeepLeftoverCopy(context, EcuBackupFolder(context.backupFolder),
                                                          records_.Read(noteKey), keptLeftover);
    const bool ran = task.run(KXMTaskExposeData::kCommand);
    if (!task.fileName.empty())
        records_.WriteAndFlush(noteKey, kDumpFolder + task.fileName);
    if (!ran && !stop_.load() && !LinkAlive(connection_))
        return TransferFailed("the Kestrix was disconnected while it exposed its backup");
    if (ran && !task.done) {
        // Nothing new exposed: a copy the device already held is not this program's.
        if (!ownLeftover && task.fileName.empty())
            records_.RemoveAndFlush(noteKey);
        // The user kept the device's earlier copy: no backup comes to this computer.
        if (task.declinedReplace)
            return StepOutcome(Event::Declined);
    }
    // The device said why (its messages were shown while the task ran).
    if (!ran || !task.done)
        return StepOutcome(Event::Finished);
    if (task.fileName.empty()) {
        // No name, or one that could leave the folder: nothing is fetched or deleted
        // (a bare "dump/" would name the device's whole folder).
        return TransferFailed(task.fileNameRefused
                                  ? "the Kestrix named a backup file that cannot be kept on this computer"
                                  : "the Kestrix named no backup file");
    }
    name = task.fileName;
    return std::nullopt;
}

std::optional<StepOutcome> EcuBackupDeviceSteps::StageFromDevice(const EcuBackupContext& context,
                                                                 const EcuBackupFolder& folder,
                                                                 const std::string& name, std::string& staged) {
    // Each file is fetched into the scratch folder and at once staged in the backup
    // folder under a dated name, the checksum first: the device's checksum may change
    // before the next start (the vehicle tuned), while the exposed copy stays in "dump/"
    // until the pair is in place, so a pair cut short is completed from there.
    staged = folder.StageName(name, clock_());
    if (staged.empty())
        return TransferFailed(LocalClause("put the backup in place in", folder.path(), EEXIST));
    const std::string stagedKey = StagedBackupKey(context.settingsKey);
    if (!records_.WriteAndFlush(stagedKey, staged))
        Note("could not note the staged backup in the settings");
    std::string why;
    if (!FetchAndStage(context, folder, name, staged, why)) {
        for (const auto& file : {staged, EcuBackupFolder::SumName(staged)})
            unlink(folder.FileOf(file).c_str());  // copies of what the device still holds
        records_.RemoveAndFlush(stagedKey);
        return TransferFailed(why);
    }
    return std::nullopt;
}

std::optional<StepOutcome> EcuBackupDeviceSteps::PutInPlaceAndRecord(const EcuBackupContext& context,
                                                                     const EcuBackupFolder& folder,
                                                                     const std::string& name,
                                                                     const std::string& staged) {
    if (!Proceed("fetched"))
        return StepOutcome(Event::Finished);
    bool stopped = false;
    if (!InstallStaged(folder, name, staged, stopped)) {
        if (stopped)
            return StepOutcome(Event::Finished);
        return TransferFailed(LocalClause("put the backup in place in", folder.path(), errno));
    }
    if (!Proceed("installed"))
        return StepOutcome(Event::Finished);
    // The record follows the pair at once: a crash later must not make the next
    // check take the backup again without asking.
    if (!records_.WriteAndFlush(context.settingsKey, name))
        return TransferFailed("this computer could not store the backup's record in its settings file");
    if (!Proceed("recorded"))
        return StepOutcome(Event::Finished);
    return std::nullopt;
}

StepOutcome EcuBackupDeviceSteps::Release(const EcuBackupContext& context, const EcuBackupFolder& folder,
                                          const std::string& name, const std::string& staged,
                                          const std::string& keptLeftover) {
    folder.DropStage(name, staged);
    records_.RemoveAndFlush(StagedBackupKey(context.settingsKey));
    // The leftover kept while exposing was the same backup after all: the pair holds it now.
    folder.DropStage(name, keptLeftover);
    // The exposed copy goes only now that both files are safe on the PC.
    auto device = connection_.device();
    if (!device->deleteFile(kDumpFolder + name)) {
        return TransferFailed("the Kestrix did not remove " + kDumpFolder + name + ": " +
                              (LinkAlive(connection_) ? "it refused" : "it was disconnected"));
    }
    records_.RemoveAndFlush(ExposedCopyKey(context.settingsKey));
    return {Event::TransferDone, name};
}

StepOutcome EcuBackupDeviceSteps::RestoreToKX(const EcuBackupContext& context) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    const std::string& name = context.backupName;
    const EcuBackupFolder folder(context.backupFolder);
    if (!IsSafeDeviceFileName(name) || !folder.HasFile(name))
        return Event::RestoreFailed;
    auto device = connection_.device();
    if (!device->sendFile(folder.FileOf(name), kDumpFolder + name)) {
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
    device->deleteFile(kDumpFolder + name);
    return Event::RestoreDone;
}

// The tests' stops, as a crash would land there; the installed build has none.
#ifdef KX_TEST_BUILD
namespace {

std::mutex stopsMutex;
std::map<const EcuBackupDeviceSteps*, std::function<bool(const char*)>> stops;

std::function<bool(const char*)> StopsOf(const EcuBackupDeviceSteps* steps) {
    std::lock_guard<std::mutex> lock(stopsMutex);
    const auto it = stops.find(steps);
    return it == stops.end() ? std::function<bool(const char*)>() : it->second;
}

} // namespace

void EcuBackupDeviceSteps::setProceed(std::function<bool(const char* step)> proceed) {
    std::lock_guard<std::mutex> lock(stopsMutex);
    stops[this] = std::move(proceed);
}

EcuBackupDeviceSteps::~EcuBackupDeviceSteps() {
    std::lock_guard<std::mutex> lock(stopsMutex);
    stops.erase(this);
}

bool EcuBackupDeviceSteps::Proceed(const char* step) const {
    const auto proceed = StopsOf(this);
    return !proceed || proceed(step);
}

bool EcuBackupDeviceSteps::InstallStaged(const EcuBackupFolder& folder, const std::string& name,
                                         const std::string& staged, bool& stopped) const {
    const auto proceed = StopsOf(this);
    if (!proceed)
        return folder.InstallStaged(name, staged, clock_());
    const bool installed = folder.InstallStaged(name, staged, clock_(), proceed);
    stopped = !installed && errno == ECANCELED;
    return installed;
}
#else
EcuBackupDeviceSteps::~EcuBackupDeviceSteps() = default;

bool EcuBackupDeviceSteps::Proceed(const char*) const { return true; }

bool EcuBackupDeviceSteps::InstallStaged(const EcuBackupFolder& folder, const std::string& name,
                                         const std::string& staged, bool&) const {
    return folder.InstallStaged(name, staged, clock_());
}
#endif

} // namespace ecubackup
