#pragma once
// The PC's backup folder: where the device's ECU data backups and their checksum files
// are kept, one pair per backup ("<name>" and "<name>_sum").
//
// A backup here may be the only copy of a vehicle's stock engine data, so nothing in
// this folder is ever overwritten in place or deleted, except a copy whose bytes the
// folder holds under another name. A pair from the device is first kept whole under a
// dated name (Stage); from there, or from fetched files (Install), it arrives in part
// files of the folder (Util/PartFile.h), private and synced to disk, and only then is
// renamed into place, the checksum file last. When a different pair already holds the name, it is first kept under
// "<name>.<yyyymmdd-hhmmss>" (and "..._sum"). At every moment the name holds the old
// pair whole, the new pair whole, or a backup without its checksum file (which the next
// check takes again); never a backup with another backup's checksum.
#include "kestrix_manager/backup/EcuBackupRules.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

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
    // For the tests (the program places staged pairs): `proceed` is asked before each
    // change of the folder; false stops right there, as a crash would (errno ECANCELED).
#ifdef KX_TEST_BUILD
    bool Install(const std::string& name, const std::string& fetchedBackup, const std::string& fetchedSum,
                 std::time_t now, const std::function<bool(const char* step)>& proceed) const;
#endif

    // A pair fetched from the device is first kept whole under a dated name of its own
    // (the stage), then put in place from there, and the staged copies go only once the
    // name holds the same bytes. So from the moment a fetched file is staged until the
    // pair is in place, a kill leaves it whole on this computer: never only in a part
    // file or in the scratch folder, which are cleared at the next start.
    //
    // A dated name free for a new pair at `now` (neither "<name>.<stamp>" nor its "_sum"
    // is there; "-<n>" added while one is taken); empty when none is.
    std::string FreeDatedName(const std::string& name, std::time_t now) const;
    // Gives the fetched file at `fetched` (anywhere on this computer) the name `staged`
    // in the folder, mode 0600, synced to disk with its entry; the fetched name goes.
    // False, with errno, when it could not be kept; `fetched` then stays.
    bool Stage(const std::string& staged, const std::string& fetched) const;
    // Puts the staged pair in place under `name` as Install does, from copies: the
    // staged pair stays. `proceed`, when set, is asked before each change of the folder;
    // false stops right there (errno ECANCELED).
    bool InstallStaged(const std::string& name, const std::string& staged, std::time_t now,
                       const std::function<bool(const char* step)>& proceed = {}) const;
    // Removes the staged files that hold the same bytes as the pair under `name`
    // (the backup first, its checksum last); a staged file that differs stays.
    void DropStage(const std::string& name, const std::string& staged) const;
    // Whether the file at `path` holds the same bytes as the backup `name` or one of
    // its dated copies.
    bool Holds(const std::string& name, const std::string& path) const;
    // Whether any file of the folder (part files aside) holds the same bytes as the file
    // at `path`.
    bool HoldsAnywhere(const std::string& path) const;
    // Whether another file of the folder (part files aside) holds the same bytes as the
    // file `name`.
    bool HoldsElsewhere(const std::string& name) const;
    // The dated names of `base` ("<base>.<stamp>") whose checksum file is there without
    // the backup.
    std::vector<std::string> LoneSums(const std::string& base) const;
    // Whether anything, a file or a checksum file, is there under `name`.
    bool Taken(const std::string& name) const;
    // The backup's name of a dated name ("<name>" of "<name>.<stamp>"); empty when the
    // text is not of that form.
    static std::string NameOfKept(const std::string& kept);

    // The name a kept pair gets: "<name>.<yyyymmdd-hhmmss>" in local time.
    static std::string KeptName(const std::string& name, std::time_t when);

private:
    // What becomes of the files a pair is placed from.
    enum class Source {
        Taken,   // fetched copies: moved in, gone afterwards
        Copied,  // a staged pair: copied, and left as it is
    };
    using Proceed = std::function<bool(const char* step)>;
    bool Place(const std::string& name, const std::string& backupFrom, const std::string& sumFrom, std::time_t now,
               const Proceed& proceed, Source source) const;
    // Keeps what the name holds under a dated name of its own (a pair an earlier place
    // left kept is taken up again); false, with errno, when it could not be.
    bool KeepOldPair(const std::string& name, bool hasOld, bool hasOldSum, std::time_t now,
                     const Proceed& proceed) const;
    // A kept pair ("<name>.<stamp>") holding what the name holds (its backup when
    // `withBackup`, its checksum file when `withSum`), whole or without its checksum
    // file; empty when there is none.
    std::string FindKept(const std::string& name, bool withBackup, bool withSum) const;

    std::string folder_;
};

// What a checksum file on disk is; only regular files count.
Checksum ChecksumOf(const std::string& path);
// Two regular files of the same length and bytes, compared block by block (a huge file
// is never read whole).
bool SameBytes(const std::string& a, const std::string& b);

} // namespace ecubackup
