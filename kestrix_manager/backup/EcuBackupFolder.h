#pragma once
// The PC's backup folder: where the device's ECU data backups and their checksum files
// are kept, one pair per backup ("<name>" and "<name>_sum").
//
// A backup here may be the only copy of a vehicle's stock engine data, so nothing in
// this folder is ever overwritten in place or deleted. A new pair arrives in part files
// of the folder (Util/PartFile.h), private and synced to disk, and only then renamed
// into place, the checksum file last. When a different pair already holds the name, it is first kept under
// "<name>.<yyyymmdd-hhmmss>" (and "..._sum"). At every moment the name holds the old
// pair whole, the new pair whole, or a backup without its checksum file (which the next
// check takes again); never a backup with another backup's checksum.
#include "kestrix_manager/backup/EcuBackupRules.h"

#include <ctime>
#include <functional>
#include <string>

namespace ecubackup {

class EcuBackupFolder {
public:
    // `folder` without a trailing separator.
    explicit EcuBackupFolder(std::string folder);
    const std::string& path() const { return folder_; }

    // Creates the folder (one level, private, its entry synced) when missing and clears
    // the part files a crash left. False, with the reason, when a non-folder stands in
    // its place, it cannot be created, or it cannot be written.
    bool Prepare(std::string* why = nullptr) const;

    std::string FileOf(const std::string& name) const { return folder_ + "/" + name; }
    static std::string SumName(const std::string& name) { return name + "_sum"; }
    // A regular file of that name is there.
    bool HasFile(const std::string& name) const;

    // Puts the fetched pair (files anywhere, moved here) in place under `name`, mode
    // 0600, keeping a different earlier pair under a timestamped name from `now`, or
    // completing the kept pair that an earlier place left when it stopped midway. The
    // fetched files are gone afterwards, on success and on failure; a failure leaves
    // errno saying why.
    bool Install(const std::string& name, const std::string& fetchedBackup, const std::string& fetchedSum,
                 std::time_t now) const;
#ifdef KX_TEST_BUILD
    // For the tests: `proceed` is asked before each change of the folder; false stops
    // right there, as a crash would (errno ECANCELED).
    bool Install(const std::string& name, const std::string& fetchedBackup, const std::string& fetchedSum,
                 std::time_t now, const std::function<bool(const char* step)>& proceed) const;
#endif

    // The name a kept pair gets: "<name>.<yyyymmdd-hhmmss>" in local time.
    static std::string KeptName(const std::string& name, std::time_t when);

private:
    bool Place(const std::string& name, const std::string& fetchedBackup, const std::string& fetchedSum,
               std::time_t now, const std::function<bool(const char* step)>& proceed) const;
    // A kept pair ("<name>.<stamp>") holding what the name holds (its backup when
    // `withBackup`, its checksum file when `withSum`), whole or without its checksum
    // file; empty when there is none.
    std::string FindKept(const std::string& name, bool withBackup, bool withSum) const;
    // The pair the name holds now (the backup, its checksum or both) kept under a name of
    // its own: the one an earlier place cut short chose, or a new one; false with errno
    // set when it could not be (ECANCELED when `proceed` stopped it).
    bool KeepOldPair(const std::string& name, std::time_t now, bool hasOld, bool hasOldSum,
                     const std::function<bool(const char* step)>& proceed) const;

    std::string folder_;
};

// What a checksum file on disk is; only regular files count.
Checksum ChecksumOf(const std::string& path);
// Two regular files of the same length and bytes, compared block by block (a huge file
// is never read whole).
bool SameBytes(const std::string& a, const std::string& b);

} // namespace ecubackup
