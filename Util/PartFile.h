#pragma once
// Files that take their place whole. A file is written under a part name in the folder
// of its final name and renamed to that name only once complete, so a failure or a kill
// leaves the old file or the new one, never half of one: at worst a part file.
//
// A part file's name says which process made it: ".kxpart-<pid>-<start>-<host>-<n>"
// (the process id, its start time in clock ticks since boot, a tag of the host name, a
// counter). The next writer into the folder removes the part files whose process is
// gone, and nothing else: a live process's part file, a file of another host or user,
// a folder or a link of such a name all stay.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace util {

// The name of a part file this program makes (only the form above).
bool IsPartFileName(const std::string& name);

// Removes the part files in a folder whose process has gone (see above); the folder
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
    // Makes the file at `source` this part file's content, moving it (renamed when it
    // is on the same file system, else copied and removed); false, with errno, when
    // it could not be taken whole. The source is gone afterwards when true.
    bool TakeFile(const std::string& source);

    // Puts the file in place as `name` in its folder, with its mode (see above).
    // Without `replace`, an existing name is refused (EEXIST); with it, only a regular
    // file or a link is replaced (a folder, a device or a pipe of that name is refused
    // with EEXIST). False, with errno, when the file could not be put in place; the
    // part file is gone in every case.
    bool Commit(const std::string& name, bool replace = true);

private:
    void Open(Sync sync);

    int dir_ = -1;
    bool ownsDir_ = false;
    int fd_ = -1;
    std::string name_;
    Sync sync_ = Sync::Durable;
    std::optional<mode_t> mode_;
};

// The folder of `path` (where its part file goes) and the name it takes there.
std::pair<std::string, std::string> FolderAndName(std::string path);

// Puts `size` bytes in place as the file at `path` through a part file in its folder,
// replacing a file there. False, with errno, when they could not be; the old file is
// then as it was.
bool PlaceFile(const std::string& path, const void* data, std::size_t size, std::optional<mode_t> mode,
               PartFile::Sync sync = PartFile::Sync::Durable);

// Syncs the folder at `path`, so the names just made, renamed or removed in it outlast
// a power loss. False when it could not be opened or synced.
bool SyncFolder(const std::string& path);

// Makes a folder's entry in its parent outlast a power loss: the parent is synced.
// For a folder the program has just created (its files are synced on their own).
bool SyncFolderEntry(const std::string& folder);

} // namespace util
