#pragma once
// Files that take their place whole. A file is written under a part name in the folder
// of its final name and renamed to that name only once complete, so a failure or a kill
// leaves the old file or the new one, never half of one: at worst a part file.
//
// A part file's name says which process made it: ".kxpart-<pid>-<start>-<host>-<n>"
// (the process id, its start time in clock ticks since boot, a tag of the host name, a
// counter). A writer holds a lock (flock) on its part file for as long as it writes. The
// next writer into the folder removes the part files of writers that have gone: those it
// can lock itself, and nothing else. A live writer's part file (one in another pid
// namespace, or on another machine sharing the folder, included), a file of another host
// or user, a folder or a link of such a name all stay.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace util {

// The name of a part file this program makes: only the form above exactly, each number
// as the program writes it (no sign, no leading zero) and the process id one this system
// can give. Every sweep of part files goes by this one rule.
bool IsPartFileName(const std::string& name);

// Whether `text` is a decimal number as the program writes one into a name (digits only,
// no leading zero) and at most `max`. The names of the program's leftovers all go by it.
bool IsWrittenNumber(const std::string& text, unsigned long long max);
// The highest process id this system gives (ids stay below pid_max).
unsigned long long HighestProcessId();

// Removes the part files in a folder whose writer has gone (see above); the folder
// open as `dir` (not closed), or by its path. Returns how many were removed.
std::size_t RemoveStalePartFiles(int dir);
std::size_t RemoveStalePartFiles(const std::string& folder);

// Renames `from` to `to` in the folder open as `dir` (or AT_FDCWD for paths). Without
// `replace` an existing `to` is refused (EEXIST), checked right before the rename where
// the file system has no no-replace rename. False, with errno, when not renamed.
bool RenameAt(int dir, const std::string& from, const std::string& to, bool replace);

// The mode the umask gives a new file (read without changing the umask).
mode_t NewFileMode();
// The mode a file placed under `name` gets: that of the regular file it replaces, so a
// user's private file stays private; otherwise the mode of a new file.
mode_t PlacedFileMode(int dir, const std::string& name);
mode_t PlacedFileMode(const std::string& path);

class PartFile {
public:
    // Durable: the data is synced before the rename and the folder after it, so a
    // crash of the machine cannot leave an empty file in place of a user's. Scratch
    // folders of the program's own skip the syncs.
    enum class Sync { Durable, None };

    // The mode the placed file gets: `mode` when given (a file only its owner may
    // read stays so, whatever it replaces), else that of PlacedFileMode.
    // A new part file in the folder open as `dir` (kept open by the caller), or in
    // the folder at `folder`. Private (0600) until it is put in place.
    PartFile(int dir, Sync sync, std::optional<mode_t> mode = std::nullopt);
    PartFile(const std::string& folder, Sync sync, std::optional<mode_t> mode = std::nullopt);
    ~PartFile();  // an uncommitted part file is removed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The part file's name inside its folder.
    const std::string& name() const { return name_; }

    // Writes all bytes; false (errno set) when they cannot all be written.
    bool Write(const void* data, std::size_t size);
    // Appends the bytes of the file at `source`, which stays; false, with errno, when
    // they could not all be read and written. `watch`, when given, is told the bytes
    // copied so far before each read and may stop the copy (false, errno ECANCELED).
    bool CopyFrom(const std::string& source, const std::function<bool(uint64_t copied)>& watch = {});
    // Makes the regular file at `source` this part file's content (nothing is written
    // after it; it is meant for an empty part file): renamed to the part file's name when
    // it is on the same file system, else copied (told to `watch` as CopyFrom is). It is opened first, for reading only: a source that cannot be opened
    // or is not a regular file (a link, a pipe) is refused and stays. False, with errno,
    // when it could not be taken whole; the source is then where it was. Until the part
    // file is committed the source is not lost: a failed or missing commit renames it
    // back, or keeps it aside when it cannot (keptAside); a copied source stays all
    // along and is removed once the copy is in place, if it is still the file copied.
    bool TakeFile(const std::string& source, const std::function<bool(uint64_t copied)>& watch = {});

    // A file taken by rename that could not go back to its name (something took the
    // name meanwhile, or the rename failed): it stays, under this name in the part
    // file's folder ("<its name>.not-moved-back", numbered when taken, its name cut
    // short where the whole would be too long for a name), which no sweep takes, and the
    // user is to be told. Empty when there is none.
    const std::string& keptAside() const { return keptAside_; }

    // Puts the file in place as `name` in its folder, with its mode (see above).
    // Without `replace`, an existing name is refused (EEXIST); with it, only a regular
    // file or a link is replaced (a folder, a device or a pipe of that name is refused
    // with EEXIST). False, with errno, when the file could not be put in place; the
    // part file is gone in every case (a file it took is back where it was).
    bool Commit(const std::string& name, bool replace = true);

private:
    void Open(Sync sync);
    bool CopyFromOpen(int in, const std::function<bool(uint64_t copied)>& watch);
    // The part file will not be committed: a file taken by rename goes back to its
    // name (else it is kept aside), the part file this wrote is removed.
    void Discard();
    void KeepTakenAside();
    void RemoveCopiedSource();
    void ReleaseLock();

    int dir_ = -1;
    bool ownsDir_ = false;
    int fd_ = -1;
    int lock_ = -1;  // holds the writer's lock on the part file until it is committed or gone
    std::string name_;
    Sync sync_ = Sync::Durable;
    std::optional<mode_t> mode_;
    std::string taken_;           // the source of TakeFile
    bool takenByRename_ = false;  // it is this part file (else it was copied)
    struct stat takenFile_ {};    // a copied source, as it was opened
    std::string keptAside_;
};

// The folder of `path` (where its part file goes) and the name it takes there.
std::pair<std::string, std::string> FolderAndName(std::string path);

// Puts `size` bytes in place as the file at `path` through a part file in its folder,
// replacing a file there. False, with errno, when they could not be; the old file is
// then as it was. A durable placement first removes the part files that killed
// processes left in the folder; a scratch one (Sync::None) does not: the program's
// scratch folders are removed whole, and may hold too many files to look through at
// every placement.
bool PlaceFile(const std::string& path, const void* data, std::size_t size, std::optional<mode_t> mode,
               PartFile::Sync sync = PartFile::Sync::Durable);

// Puts the file at `source` in place as `destination`, through a part file beside it
// (TakeFile: moved on one file system, else copied; the source is gone once it is in
// place). Without `replace` an existing destination is refused (EEXIST); with it, only a
// regular file is replaced, its mode kept, and never a folder (EISDIR), a device, a pipe
// or a link (EEXIST). A replacing placement is durable (synced before and after the
// rename); a new name is not: the caller syncs a batch of them at once (SyncFileSystem).
// False, with errno, when it was not put in place; the source and any destination are
// then as they were, except that a moved source that could not go back to its name is
// kept beside the destination: `keptAside`, when given, is then told its path. A copied
// source is removed only as it was copied (not a file put in its place meanwhile).
// `watch` is told the progress of a copy and may stop it (ECANCELED).
bool PutFileInPlace(const std::string& source, const std::string& destination, bool replace,
                    const std::function<bool(uint64_t copied)>& watch = {}, std::string* keptAside = nullptr);

// Syncs the folder at `path` (its entries, not the files in it), so the names just
// made, renamed or removed in it outlast a power loss. False when it could not be
// opened or synced.
bool SyncFolder(const std::string& path);

// Makes a folder's entry in its parent outlast a power loss: the parent is synced.
// For a folder the program has just created (its files are synced on their own).
bool SyncFolderEntry(const std::string& folder);

// Syncs the whole file system that holds `path`: every file and name written there, in
// one call, as a save of many files needs. False, with errno, when it could not be
// opened or the sync failed (then what was written there may not be on the disk).
bool SyncFileSystem(const std::string& path);

} // namespace util
