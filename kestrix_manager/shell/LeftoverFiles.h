#pragma once
// Removal of what earlier firmware and program updates left in the storage folder.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

// Receives one log line.
using LeftoverLog = std::function<void(const std::string& line)>;

// Removes "updater", "temp", "KXMUpdates", "mapdatacache.dat" and the version
// files ("^version.*\.txt$") from the storage folder, and inside each folder whose
// name begins with "KX" the version folders ("^\d+\.\d+\.\d+\.\d+-\d+.*$") and
// version files. Everything else stays. Symbolic links are never followed: a link
// in one of these places is removed itself, never what it points to, and a link is
// never looked into. Throws nothing; failures are logged and skipped. Returns the
// number of paths removed.
int RemoveLeftoverUpdateFiles(const std::filesystem::path& storageFolder, const LeftoverLog& log = {});

// The program's temporary folder may hold many thousands of files (a drag's copies, what
// a killed run left): removing them must hold neither the start nor the end of the
// program. The folder is renamed aside at once ("temp.old-<pid>-<n>", one rename);
// a sweep removes what was set aside, entry by entry, on a thread of its own, and
// stops early when the program ends: the rest goes at the next start. Only that exact
// form is swept: the user's own folders of a like name ("backup.old-2024-06",
// "KX-XAA-007.old-4-5") are not the program's.

// Whether `name` is of the set-aside form exactly: "temp.old-<pid>-<n>", each number
// as the program writes it (no leading zero), the pid one this system can give.
bool IsSetAsideName(const std::string& name);

// Renames `folder` aside beside itself, under the set-aside form, for the sweep of its
// parent folder; false when it was not there or could not be. `aside`, when given, is
// told the name it now has.
bool SetAsideForRemoval(const std::filesystem::path& folder, std::filesystem::path* aside = nullptr);
// The same for the storage folder's "temp".
bool SetTempFolderAside(const std::filesystem::path& storage, std::filesystem::path* aside = nullptr);
// At the program's end: an empty "temp" is removed at once, else it is set aside for the
// next start's sweep. False when there was none or it could be neither.
bool RemoveTempFolderAtEnd(const std::filesystem::path& storage);
// Removes `folder` and what it holds, entry by entry, until `stop` is set; never follows
// a link. Returns how many entries it removed.
std::size_t RemoveFolderUntil(const std::filesystem::path& folder, const std::atomic<bool>& stop);

// Removes every temporary folder set aside below `storage` on its own thread; the
// destructor asks it to stop between entries and waits for it. `unfinished`, when given,
// is the temporary folder a run that did not end left (set aside at this start): its
// removal is logged apart from that of the folders ending runs set aside.
class LeftoverSweep {
public:
    explicit LeftoverSweep(std::filesystem::path storage, LeftoverLog log = {},
                           std::filesystem::path unfinished = {});
    ~LeftoverSweep();
    LeftoverSweep(const LeftoverSweep&) = delete;
    LeftoverSweep& operator=(const LeftoverSweep&) = delete;

#ifdef KX_TEST_BUILD
    // For the tests: waits for the sweep to end by itself.
    void Wait();
#endif

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The sweep's work, on the calling thread: removes the set-aside temporary folders
// below `storage` until `stop` is set. Returns how many entries it removed.
std::size_t RemoveSetAsideFolders(const std::filesystem::path& storage, const std::atomic<bool>& stop);
