#pragma once
// Saving the files of a finished copy into the folder the user chose. A file that is
// already there is replaced only when the user says so, and only once the new copy is
// whole: the copy is written under a part name in the same folder and renamed over
// the old file, so a failed copy (a full disk, a folder that cannot be written) leaves
// the old file as it was. A copy on the folder's own file system is moved into place
// instead (synced first, with the mode a copy would get). Part files that a killed save
// left are removed the next time a save writes into that folder.
//
// Runs on a worker: its questions go to the GUI thread through UserQuestions; it shows
// progress by files and bytes and stops at a cancel between files and within a copy.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/UserQuestions.h"
#include "kxm_util/file/OutputBound.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace manage {

// Told the bytes copied so far before each piece of a copy; false stops it.
using CopyWatch = std::function<bool(uint64_t copied)>;

class TransferProgress;

// The progress window's text while a save runs, whatever kind of files it saves.
inline constexpr const char* kSaveBusyText = "Transferring maps...";

// The folder dialog's message for `count` files.
std::string SaveFolderDialogMessage(size_t count);

class SaveToFolder {
public:
    SaveToFolder(UserQuestions& questions, BusyReporter& reporter);
    void setPause(Pause pause) { pause_ = std::move(pause); }
    // Tells the free space of the chosen folder's disk: a file that would take it below
    // its margin is not saved (the decompressed logs of a copy can be large).
    void setDiskSpaceProbe(KXMUtil::File::DiskSpaceProbe probe) { probe_ = std::move(probe); }
    // Asked between files and within a copy: true stops the save.
    void setCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // Saves `files` into `folder`, then reports the copy's problems once (size
    // mismatches, then transformation problems), unless it was cancelled. Returns how
    // many files were saved.
    size_t run(const std::vector<std::string>& files, const std::string& folder,
               const std::vector<std::string>& problems, const std::vector<std::string>& mismatches = {});

private:
    // `size`: the source's size as the run looked it up, for the free-space check and progress.
    bool saveOne(const std::string& source, uint64_t size, const std::string& folder);
    bool isCancelled() const { return cancelled_ && cancelled_(); }

    UserQuestions& questions_;
    BusyReporter& reporter_;
    Pause pause_;
    KXMUtil::File::DiskSpaceProbe probe_ = KXMUtil::File::QueryDiskSpace;
    std::function<bool()> cancelled_;
    TransferProgress* progress_ = nullptr;  // of the run in progress
};

// Copies `source` to `destination` through a part file beside the destination (see
// Util/PartFile.h), synced before it takes the name when it replaces a file. With `replace` an existing
// destination is replaced by the rename and its mode kept; without, an existing
// destination is refused. Throws std::filesystem::filesystem_error; nothing is left
// behind on failure and an existing destination is untouched. `watch`, when given, is
// told the progress and may stop the copy (an error of ECANCELED).
void CopyIntoPlace(const std::string& source, const std::string& destination, bool replace,
                   const CopyWatch& watch = {});

// Brings what was written into `folder`'s file system to its disk (one sync for a save
// of many files).
void SyncFolderDisk(const std::string& folder);

// Moves `source` (a file of the program's own) to `destination` when both are on one
// file system: the file given PlacedFileMode first; over an existing file, the file
// synced before and the folder after.
// False when they are not (or the source cannot be read): the caller copies. Throws
// std::filesystem::filesystem_error when the rename itself fails (without `replace`, an
// existing destination: EEXIST).
bool MoveIntoPlace(const std::string& source, const std::string& destination, bool replace);

} // namespace manage
