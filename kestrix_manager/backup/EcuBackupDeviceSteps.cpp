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
#include <mutex>
#include <optional>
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

StepOutcome EcuBackupDeviceSteps::TransferFailed(const std::string& clause) const {
    Note(clause);
    return StepOutcome(Event::TransferFailed, Sentence(clause));
}

std::optional<StepOutcome> EcuBackupDeviceSteps::Expose(const std::string& noteKey, std::string& name) {
    // The note goes down before the device exposes anything, so a copy left by a stop
    // at any later point is known for this program's own.
    const bool ownLeftover = IsExposedNote(records_.Read(noteKey));
    if (!ownLeftover && !records_.WriteAndFlush(noteKey, kDumpFolder))
        Note("could not note the exposed copy in the settings");

    KXMTaskExposeData task(&connection_, window_);
    task.setCancelFlag(&stop_);
    task.replaceOwnCopy = ownLeftover;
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
        return TransferFailed(task.fileNameRefused ? "the Kestrix named a backup file that cannot be kept on this computer"
                                                   : "the Kestrix named no backup file");
    }
    name = task.fileName;
    return std::nullopt;
}

std::optional<StepOutcome> EcuBackupDeviceSteps::FetchAndInstall(const EcuBackupContext& context,
                                                                  const std::string& name) {
    const EcuBackupFolder folder(context.backupFolder);
    // Fetched into the scratch folder; Install moves them into the backup folder.
    const std::string tempBackup = context.tempFolder + "ecu-backup";
    const std::string tempSum = context.tempFolder + "ecu-backup_sum";
    for (const auto& scratch : {tempBackup, tempSum})
        if (const int error = PrepareScratch(context.tempFolder, scratch))
            return TransferFailed(LocalClause("write", scratch, error));
    std::string why;
    if (!Fetch(tempBackup, kDumpFolder + name, why) || !Fetch(tempSum, kDeviceChecksum, why)) {
        unlink(tempBackup.c_str());
        unlink(tempSum.c_str());
        return TransferFailed(why);
    }
    if (!Proceed("fetched"))
        return StepOutcome(Event::Finished);
#ifdef KX_TEST_BUILD
    const bool installed = folder.Install(name, tempBackup, tempSum, clock_(), proceed_);
#else
    const bool installed = folder.Install(name, tempBackup, tempSum, clock_());
#endif
    if (!installed) {
        const int error = errno;
        // Only the tests' hook stops an install on purpose.
        if (error == ECANCELED && proceed_)
            return StepOutcome(Event::Finished);
        return TransferFailed(LocalClause("put the backup in place in", folder.path(), error));
    }
    return std::nullopt;
}

StepOutcome EcuBackupDeviceSteps::TransferFromKX(const EcuBackupContext& context) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    const std::string noteKey = ExposedCopyKey(context.settingsKey);
    std::string name;
    if (std::optional<StepOutcome> ended = Expose(noteKey, name))
        return *ended;
    if (!Proceed("exposed"))
        return Event::Finished;
    if (std::optional<StepOutcome> ended = FetchAndInstall(context, name))
        return *ended;
    if (!Proceed("installed"))
        return Event::Finished;
    // The record follows the pair at once: a crash later must not make the next
    // check take the backup again without asking.
    if (!records_.WriteAndFlush(context.settingsKey, name))
        return TransferFailed("this computer could not store the backup's record in its settings file");
    if (!Proceed("recorded"))
        return Event::Finished;
    // The exposed copy goes only now that both files are safe on the PC.
    auto device = connection_.device();
    if (!device->deleteFile(kDumpFolder + name)) {
        return TransferFailed("the Kestrix did not remove " + kDumpFolder + name + ": " +
                              (LinkAlive(connection_) ? "it refused" : "it was disconnected"));
    }
    records_.RemoveAndFlush(noteKey);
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

} // namespace ecubackup
