#pragma once
// The program's storage folder and run log on disk, without the toolkit: private
// folders, the start of a new run log that keeps the end of the previous one.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kxm {

// Names below the storage folder and the documents folder.
inline constexpr const char* kStorageFolderName = "KXManager";
inline constexpr const char* kSettingsFileName = "KXMSettings.cfg";
inline constexpr const char* kRunLogFileName = "log.txt";
inline constexpr const char* kTempFolderName = "temp";
inline constexpr const char* kMapsFolderName = "KXMaps";

// The run log keeps this many lines of the previous run's log.
inline constexpr std::size_t kRunLogKeptLines = 350;
// A kept line longer than this keeps only its first bytes, so one endless line
// cannot make every start read and rewrite it.
inline constexpr std::size_t kRunLogMaxLineBytes = 64 * 1024;

// $XDG_DATA_HOME/KXManager (default ~/.local/share/KXManager); empty when the
// user's home is unknown.
std::string StorageFolderPath();
// The storage folder's "temp", where a copy to the PC puts its files on their way;
// empty when the user's home is unknown.
std::string TempFolderPath();
// The documents folder + "/KXMaps"; empty when the user's home is unknown.
std::string DefaultMapsFolderPath();

// The run log's line at start while server hosts are development placeholders: it
// names each of them and says that the maker's hosts are settings of the [Product]
// group of settingsFile. Empty when every host is set.
std::string PlaceholderHostsNote(const std::string& settingsFile);

struct FolderResult {
    bool ok = false;
    bool created = false;
    std::string error;  // why it is not usable, for the log
};

// Makes sure path is a folder that only this user can enter: missing parents are
// created, the folder itself with mode 0700; an existing one (also through a
// symbolic link) must be a folder owned by this user and is narrowed to 0700.
// Nothing that exists is removed or replaced.
FolderResult EnsurePrivateFolder(const std::string& path);

// Creates path and its missing parents with the usual modes; true when it is a
// folder afterwards.
bool EnsureFolder(const std::string& path, std::string* error = nullptr);

struct RunLogStart {
    std::FILE* file = nullptr;       // the new run log, or null when it could not be opened
    std::vector<std::string> notes;  // what went wrong on the way, for the log
};

// Starts the run log at path: reads the last kRunLogKeptLines lines of the old
// file, empties it (a new file has mode 0600; a symbolic link is replaced by a
// file, its target left alone), and writes "*** truncated ***" when earlier lines
// were left out, then the kept lines.
RunLogStart StartRunLog(const std::string& path);

// Readies the settings file at path before it is read, as the run log is readied: a
// symbolic link in its place is removed (its target left alone, the settings start
// afresh), and a file that others may read or write is made the owner's only (0600),
// since it can hold the maker's keys. Returns what it did or could not do, for the log.
std::vector<std::string> SecureSettingsFile(const std::string& path);

// Clears what an interrupted write of the settings file left in the storage folder: the
// part files of this program's own writes whose process has gone. Files named as the
// toolkit's temporary files of earlier builds ("KXMSettings" and six letters or digits)
// are left alone, since a user's own copy ("KXMSettingsBackup") has that form too; only
// when the settings file is missing is the newest of them taken as the settings, copied
// into place (the toolkit's write had deleted the old file before renaming the new one
// in). Returns what it did, for the log.
std::vector<std::string> RemoveSettingsLeftovers(const std::string& storageFolder);

} // namespace kxm
