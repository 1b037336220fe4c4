#include "kestrix_manager/manage/SaveToFolder.h"

#include "kestrix_manager/manage/TransferProgress.h"
#include "kestrix_manager/manage/TransformationReport.h"
#include "Util/PartFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace manage {

namespace {

constexpr const char* kTransferError = kFileTransferErrorCaption;
constexpr size_t kMaxNamedFiles = 10;

// Why a file could not be put in place, in the user's words.
std::string PlacementReason(int error, bool replace) {
    if (error == EEXIST && replace)
        return "it is not a regular file, and only a file is replaced";
    return std::generic_category().message(error);
}

// What the user is told of a save whose files the disk of `folder` did not confirm
// (`error` why): the first of their names and how many more.
std::string UnsyncedText(const std::string& folder, const std::vector<std::string>& names, int error) {
    std::string text = "Could not save " +
                       (names.size() == 1 ? std::string("1 file") : std::to_string(names.size()) + " files") +
                       " in " + folder + ": the disk did not confirm that " + (names.size() == 1 ? "it was" : "they were") +
                       " written (" + std::generic_category().message(error) +
                       "). They may be incomplete or missing; please save them again.\n";
    for (size_t i = 0; i < names.size() && i < kMaxNamedFiles; ++i)
        text += "\n" + names[i];
    if (names.size() > kMaxNamedFiles)
        text += "\n... and " + std::to_string(names.size() - kMaxNamedFiles) + " more";
    return text;
}

} // namespace

std::string SaveFolderDialogMessage(size_t count) {
    return std::string("Please choose the location to save ") +
           (count == 1 ? "this file to:" : "these files to:");
}

SaveToFolder::SaveToFolder(UserQuestions& questions, BusyReporter& reporter)
    : questions_(questions), reporter_(reporter), pause_(DefaultPause()) {}

std::string SavedFilesStatusText(size_t saved, size_t chosen, const std::string& folder) {
    if (saved == 0)
        return "No files were saved to " + folder + ".";
    const std::string files = saved == 1 && chosen == 1 ? " file" : " files";
    return "Saved " + std::to_string(saved) + (saved < chosen ? " of " + std::to_string(chosen) : "") + files +
           " to " + folder + ".";
}

size_t SaveToFolder::run(const std::vector<std::string>& files, const std::string& folder,
                         const std::vector<std::string>& problems, const std::vector<std::string>& mismatches,
                         const std::vector<std::string>& refused) {
    reporter_.beginBusy(kSaveBusyText, 0);
    // What an earlier save killed midway left in this folder goes first.
    util::RemoveStalePartFiles(folder);
    // Each file's size, looked up once: a file that cannot be looked up counts 0.
    std::vector<uint64_t> sizes;
    sizes.reserve(files.size());
    uint64_t total = 0;
    for (const auto& source : files) {
        std::error_code ec;
        const auto size = fs::file_size(source, ec);
        sizes.push_back(ec ? 0 : static_cast<uint64_t>(size));
        total += sizes.back();
    }
    if (cancelled_)
        reporter_.showCancel(true);
    TransferProgress progress(reporter_, "Saving", "", files.size(), total);
    progress_ = &progress;
    std::vector<std::string> saved;
    uint64_t done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (isCancelled())
            break;
        progress.beginFile(i, done);
        if (saveOne(files[i], sizes[i], folder))
            saved.push_back(fs::path(files[i]).filename().string());
        done += sizes[i];
    }
    progress_ = nullptr;
    if (cancelled_)
        reporter_.showCancel(false);
    // The new files and names reach the disk once, for the whole save; until then they
    // are not saved.
    bool synced = true;
    if (!saved.empty() && !util::SyncFileSystem(folder)) {
        synced = false;
        questions_.showError(kTransferError, UnsyncedText(folder, saved, errno));
        saved.clear();
    }
    if (isCancelled()) {
        reporter_.progress("The copy was cancelled.", -1);
        pause_(0, 500);
        reporter_.endBusy();
        return saved.size();
    }
    ReportCopyProblems(questions_, mismatches, problems, refused);
    reporter_.progress(synced ? "Done!" : "Failed to save the files!", synced ? 100 : -1);
    pause_(0, 500);
    reporter_.endBusy();
    return saved.size();
}

bool SaveToFolder::saveOne(const std::string& source, uint64_t size, const std::string& folder) {
    const std::string destination = folder + "/" + fs::path(source).filename().string();
    if (destination == source)
        return false;
    if (util::IsPartFileName(fs::path(source).filename().string())) {
        // A later save's sweep would take such a file for a killed save's leftover.
        questions_.showError(kTransferError, "Could not save " + destination +
                                                 ": the name is the program's own for unfinished files.\n"
                                                 "The file was skipped.");
        return false;
    }
    bool replace = false;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) {
        if (!questions_.askYesNo("Confirm File Replace", destination + " already exists, replace it?"))
            return false;
        replace = true;
    }
    if (!fs::exists(fs::symlink_status(source, ec))) {
        questions_.showError(kTransferError, "Source file " + source + " doesn't exist, skipping!");
        return false;
    }
    // The copy is the program's own: moved on the folder's file system, else copied, and
    // then it must fit (the watch is told 0 bytes before a copy begins).
    bool noRoom = false;
    std::string keptAside;
    const bool placed = util::PutFileInPlace(source, destination, replace, [&](uint64_t copied) {
        if (copied == 0 && !KXMUtil::File::FitsWithPlainMargin(folder, size, probe_)) {
            noRoom = true;
            return false;
        }
        if (isCancelled())
            return false;
        if (progress_)
            progress_->fileBytes(copied, size);
        return true;
    }, &keptAside);
    if (placed)
        return true;
    const int error = errno;
    if (!keptAside.empty()) {
        // The file left its place and could not go back: the user must know where it is.
        questions_.showError(kTransferError, "Could not save " + destination + ": " +
                                                 PlacementReason(error, replace) + ".\n" + source +
                                                 " could not be put back where it was; it is kept as " + keptAside +
                                                 ".");
        return false;
    }
    if (noRoom) {
        questions_.showError(kTransferError, "Not enough free space on the disk of " + folder + " to save " +
                                                 destination + ", skipping file.");
        return false;
    }
    if (isCancelled())
        return false;
    questions_.showError(kTransferError, "Could not save " + destination + ": " + PlacementReason(error, replace) +
                                             ".\nThe file was skipped.");
    return false;
}

} // namespace manage
