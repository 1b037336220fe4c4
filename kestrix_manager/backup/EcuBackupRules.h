#pragma once
// The decisions of the ECU data backup that need neither the device nor the disk: who
// qualifies, the settings key of a device's backup record, and what a check found.
#include <cstdint>
#include <string>
#include <vector>

namespace ecubackup {

// The user serial number: the settings identifier's low 17 bits on a device whose
// settings type is 2, its low 24 bits on every other.
uint32_t UserSerialNumber(uint32_t settingsId, int settingsType);

// "/Manage/Backup-" + part number + "-" + user serial number in decimal. The part
// number comes from the device: it is escaped so it cannot reach another group.
std::string BackupSettingsKey(const std::string& partNumber, uint32_t settingsId, int settingsType);

// The key beside the device's backup record that keeps the digest of the checksum file
// of the pair the record names: a restore sends only that pair.
std::string BackupChecksumKey(const std::string& settingsKey);
// The key beside it that keeps the digest of the pair's data file: a restore sends the
// data only while it still has the bytes the backup took (a record without it, of an
// earlier version, is sent as it is).
std::string BackupDataKey(const std::string& settingsKey);

// The record of a backup pair fetched into the PC's backup folder under a dated name of
// its own (the stage) and not yet put in place (the key beside the device's backup
// record). Written before the device's checksum file is staged and removed once the
// pair is in place; a backup killed midway leaves it, so the next check of that device
// completes that pair (with the copy the device named for it, never another) and puts it
// in place before anything can replace it.
std::string StagedBackupKey(const std::string& settingsKey);
// The settings key of every device's staged-backup note begins so.
extern const char* const kStagedBackupPrefix;
// Notes an earlier version kept of copies exposed on the device; no longer written, and
// removed where found.
extern const char* const kExposedBackupPrefix;

// A staged-backup note: the stage's dated name, and the name the device gave its exposed
// copy (empty until the device has named it). Stored as "<stage>/<name>": neither part
// may hold a separator.
struct StagedNote {
    std::string stage;
    std::string name;
};
std::string FormatStagedNote(const StagedNote& note);
// Empty stage when the text is not a note of that form.
StagedNote ParseStagedNote(const std::string& text);

// The vehicle platforms for which no backup is made (product data; none known here).
const std::vector<std::string>& NoBackupPlatforms();

// A device-ready event starts a flow only for a connected device installed on a vehicle
// (install state 1) whose platform is not excluded.
bool DeviceQualifies(const std::string& platform, int ecuInstallState, bool connected,
                     const std::vector<std::string>& excluded = NoBackupPlatforms());

// What one side's checksum file turned out to be.
enum class Checksum {
    Unreadable,  // not there, not fetched, not readable
    Empty,
    Present,     // non-empty
};

// The flow events. Every step and handler posts exactly one of them.
enum class Event {
    FolderError,
    CheckFailed,  // this computer could not do its part of the check; the text says why
    Transfer,
    Differs,
    MissingOnKX,
    NotFound,
    TransferDone,
    TransferFailed,  // the text says on which side and why
    Declined,  // the user would not let the device replace its exposed copy
    RestoreDone,
    RestoreFailed,
    Finished,
    Release,  // the last
};
const char* EventName(Event event);

// What a check found, once the record named a backup.
struct CheckFacts {
    // Unreadable only when the device answered that it has no such file.
    Checksum device = Checksum::Unreadable;
    // The device gave no word on its checksum file: the link went, or its reply did not
    // come or could not be read.
    bool noAnswer = false;
    Checksum local = Checksum::Unreadable;  // the "_sum" saved with the local backup
    bool sameBytes = false;         // both files read and byte for byte equal
    bool localBackupExists = false;
};

// The check's outcome. A device that gave no answer ends the flow quietly (it is no
// proof the device lost its backup); a device checksum beside an empty saved one is a different backup,
// never a reason to push the PC's copy over it; an equal pair whose backup file is gone
// from the PC is taken again.
Event DecideCheck(const CheckFacts& facts);

} // namespace ecubackup
