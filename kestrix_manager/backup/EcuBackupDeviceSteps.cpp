#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"

#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXMTaskExposeData.h"
#include "kestrix_manager/device/KXMTaskImportData.h"
#include "usb/records/FileInfo2.h"

#include <cerrno>
#include <fcntl.h>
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
bool PrepareScratch(const std::string& tempFolder, const std::string& scratch) {
    std::string folder = tempFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0700) != 0)
        return false;
    unlink(scratch.c_str());
    const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Whether the device still answers: after a failed request this tells a device that
// lacks a file from one that went away (whose connection may not know it yet).
bool LinkAlive(KXConnection& connection) {
    std::vector<update::FileInfo2> root;
    return connection.isConnected() && connection.device()->listDirectory("", root);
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

EcuBackupDeviceFacts EcuBackupDeviceSteps::DeviceFacts() {
    const kx::DeviceSettings settings = connection_.settings();
    return {settings.platform, settings.ecuInstallState, connection_.isConnected()};
}

Event EcuBackupDeviceSteps::Check(EcuBackupContext& context) {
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

    CheckFacts facts;
    const std::string scratch = context.tempFolder + kDeviceChecksum;
    if (!PrepareScratch(context.tempFolder, scratch)) {
        Note("cannot write " + scratch);
        return Event::FolderError;
    }
    if (connection_.device()->getFile(scratch, kDeviceChecksum)) {
        facts.device = ChecksumOf(scratch);
    } else {
        facts.linkLost = !LinkAlive(connection_);
        if (facts.linkLost)
            Note("the Kestrix went away during the check");
    }
    const std::string localSum = folder.FileOf(EcuBackupFolder::SumName(context.backupName));
    facts.local = ChecksumOf(localSum);
    facts.sameBytes = facts.device != Checksum::Unreadable && facts.local != Checksum::Unreadable &&
                      SameBytes(scratch, localSum);
    facts.localBackupExists = folder.HasFile(context.backupName);
    return DecideCheck(facts);
}

Event EcuBackupDeviceSteps::TransferFromKX(const EcuBackupContext& context, std::string& name) {
    std::lock_guard<std::mutex> lock(connection_.mutex());
    KXMTaskExposeData task(&connection_, window_);
    task.setCancelFlag(&stop_);
    const bool ran = task.run(KXMTaskExposeData::kCommand);
    if (!ran && !stop_.load() && !LinkAlive(connection_)) {
        Note("the Kestrix went away while it exposed its backup");
        return Event::TransferFailed;
    }
    // The user kept the device's earlier copy: no backup comes to this computer.
    if (ran && !task.done && task.declinedReplace)
        return Event::Declined;
    // The device said why (its messages were shown while the task ran).
    if (!ran || !task.done)
        return Event::Finished;
    name = task.fileName;
    if (name.empty()) {
        // No name, or one that could leave the folder: nothing is fetched or deleted
        // (a bare "dump/" would name the device's whole folder).
        Note(task.fileNameRefused ? "the Kestrix named an unsafe backup file" : "the Kestrix named no backup file");
        return Event::TransferFailed;
    }

    const EcuBackupFolder folder(context.backupFolder);
    // Fetched into the scratch folder; Install moves them into the backup folder.
    const std::string tempBackup = context.tempFolder + "ecu-backup";
    const std::string tempSum = context.tempFolder + "ecu-backup_sum";
    if (!PrepareScratch(context.tempFolder, tempBackup) || !PrepareScratch(context.tempFolder, tempSum)) {
        Note("cannot write into " + context.tempFolder);
        return Event::TransferFailed;
    }
    auto device = connection_.device();
    const bool fetched = device->getFile(tempBackup, kDumpFolder + name) && device->getFile(tempSum, kDeviceChecksum);
    if (!fetched) {
        unlink(tempBackup.c_str());
        unlink(tempSum.c_str());
        Note("fetching " + name + " failed");
        return Event::TransferFailed;
    }
    if (!folder.Install(name, tempBackup, tempSum, clock_())) {
        Note("putting " + name + " in place failed");
        return Event::TransferFailed;
    }
    // The record follows the pair at once: a crash later must not make the next
    // check take the backup again without asking.
    if (!records_.WriteAndFlush(context.settingsKey, name)) {
        Note("storing the record " + context.settingsKey + " failed");
        return Event::TransferFailed;
    }
    // The exposed copy goes only now that both files are safe on the PC.
    if (!device->deleteFile(kDumpFolder + name)) {
        Note("removing dump/" + name + " from the Kestrix failed");
        return Event::TransferFailed;
    }
    return Event::TransferDone;
}

Event EcuBackupDeviceSteps::RestoreToKX(const EcuBackupContext& context) {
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
