/*
 * Pure rules of the ECU data backup, with no device or disk access. They cover how a device's
 * settings identifier and part number become its backup record key and the keys beside it, how a
 * staged-backup note is written and read back, whether a device qualifies, and which event a
 * check's facts lead to. The derived keys all share the device part that follows the record's
 * prefix.
 */
#include "kestrix_manager/backup/EcuBackupRules.h"

#include "kestrix_manager/shell/ConfigText.h"

#include <algorithm>

namespace ecubackup {

// Example: settingsId 0x12345678 gives 0x5678 (22136) with settings type 2, and 0x345678 (3430008)
// with any other type.
uint32_t UserSerialNumber(uint32_t settingsId, int settingsType) {
    return settingsType == 2 ? (settingsId & 0x1FFFFu) : (settingsId & 0xFFFFFFu);
}

std::string BackupSettingsKey(const std::string& partNumber, uint32_t settingsId, int settingsType) {
    return "/Manage/Backup-" + kxm::ConfigKeyComponent(partNumber) + "-" +
           std::to_string(UserSerialNumber(settingsId, settingsType));
}

namespace {

const std::string kRecordPrefix = "/Manage/Backup-";

// What follows the record's own prefix: the device's part of the key.
std::string DevicePartOfKey(const std::string& settingsKey) {
    // rfind at position 0 tests only for a leading prefix. Example: "/Manage/Backup-P1-42" gives
    // "P1-42", so its checksum key is "/Manage/BackupChecksum-P1-42". A key without the prefix is
    // used whole.
    return settingsKey.rfind(kRecordPrefix, 0) == 0 ? settingsKey.substr(kRecordPrefix.size()) : settingsKey;
}

} // namespace

const char* const kStagedBackupPrefix = "/Manage/StagedBackup-";
const char* const kExposedBackupPrefix = "/Manage/ExposedBackup-";

std::string BackupChecksumKey(const std::string& settingsKey) {
    return "/Manage/BackupChecksum-" + DevicePartOfKey(settingsKey);
}

std::string BackupDataKey(const std::string& settingsKey) {
    return "/Manage/BackupData-" + DevicePartOfKey(settingsKey);
}

std::string StagedBackupKey(const std::string& settingsKey) {
    return kStagedBackupPrefix + DevicePartOfKey(settingsKey);
}

std::string FormatStagedNote(const StagedNote& note) { return note.stage + "/" + note.name; }

StagedNote ParseStagedNote(const std::string& text) {
    const size_t slash = text.find('/');
    // Rejects text with no separator, an empty stage (separator first) or a second separator. An
    // empty name after the separator is accepted. Example: "S/abc" gives {"S", "abc"}, "S/" gives
    // {"S", ""}, and "a/b/c" gives an empty note.
    if (slash == std::string::npos || slash == 0 || text.find('/', slash + 1) != std::string::npos)
        return {};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

const std::vector<std::string>& NoBackupPlatforms() {
    static const std::vector<std::string> none;
    return none;
}

bool DeviceQualifies(const std::string& platform, int ecuInstallState, bool connected,
                     const std::vector<std::string>& excluded) {
    // An excluded platform fails even when the device is connected and installed.
    if (std::find(excluded.begin(), excluded.end(), platform) != excluded.end())
        return false;
    return ecuInstallState == 1 && connected;
}

const char* EventName(Event event) {
    switch (event) {
    case Event::FolderError: return "folder error";
    case Event::CheckFailed: return "check failed";
    case Event::Transfer: return "transfer";
    case Event::Differs: return "differs";
    case Event::MissingOnKX: return "missing on the Kestrix";
    case Event::NotFound: return "not found";
    case Event::TransferDone: return "transfer done";
    case Event::TransferFailed: return "transfer failed";
    case Event::Declined: return "declined";
    case Event::RestoreDone: return "restore done";
    case Event::RestoreFailed: return "restore failed";
    case Event::Finished: return "finished";
    case Event::Release: return "release";
    }
    // Reached only for a value outside the listed events.
    return "?";
}

Event DecideCheck(const CheckFacts& f) {
    // The order of the tests decides the outcome. A device with no answer ends quietly before the
    // local side is looked at, and a device checksum beside an empty saved one is a difference
    // before byte equality is consulted.
    if (f.device == Checksum::Unreadable && f.noAnswer)
        return Event::Finished;
    if (f.local == Checksum::Unreadable)
        return f.device == Checksum::Unreadable ? Event::NotFound : Event::Transfer;
    if (f.device == Checksum::Present && f.local == Checksum::Empty)
        return Event::Differs;
    if (f.local == Checksum::Empty && f.device == Checksum::Unreadable)
        return Event::Finished;  // nothing on either side to go by
    if (f.sameBytes)
        return f.localBackupExists ? Event::Finished : Event::Transfer;
    if (f.device == Checksum::Present && f.local == Checksum::Present)
        return Event::Differs;
    // The device holds no backup (or an empty checksum) while the PC saved one.
    return f.localBackupExists ? Event::MissingOnKX : Event::Finished;
}

} // namespace ecubackup
