#pragma once
// Saving the files of a finished copy into the folder the user chose. Each is put in
// place by util::PutFileInPlace (moved on the folder's own file system, else copied): a
// file that is already there is replaced only when the user says so, only when it is a
// regular file, and only once the new one is whole, so a failed copy (a full disk, a
// folder that cannot be written) leaves the old file as it was. The new files reach the
// disk with one sync of its file system at the end; when that sync fails the save has
// failed and the user is told which files. Part files that a killed save left are
// removed the next time a save writes into that folder.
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

class TransferProgress;

// The progress window's text while a save runs, whatever kind of files it saves.
inline constexpr const char* kSaveBusyText = "Transferring maps...";

// The folder dialog's message for `count` files.
std::string SaveFolderDialogMessage(size_t count);

// The status bar's text once a save of `chosen` files into `folder` has put `saved` of
// them there.
std::string SavedFilesStatusText(size_t saved, size_t chosen, const std::string& folder);

class SaveToFolder {
public:
    SaveToFolder(UserQuestions& questions, BusyReporter& reporter);
    void setPause(Pause pause) { pause_ = std::move(pause); }
    // Tells the free space of the chosen folder's disk: a file that would take it below
    // its margin is not saved (the decompressed logs of a copy can be large).
    void setDiskSpaceProbe(KXMUtil::File::DiskSpaceProbe probe) { probe_ = std::move(probe); }
    // Asked between files and within a copy: true stops the save.
    void setCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // Saves `files` into `folder`, then reports the copy's problems once (device files
    // refused for their names, size mismatches, then transformation problems), unless it
    // was cancelled. Returns how many files were saved (none when they could not be
    // synced to the disk).
    size_t run(const std::vector<std::string>& files, const std::string& folder,
               const std::vector<std::string>& problems, const std::vector<std::string>& mismatches = {},
               const std::vector<std::string>& refused = {});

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

} // namespace manage
