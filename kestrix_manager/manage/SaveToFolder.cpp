#include "kestrix_manager/manage/SaveToFolder.h"

#include "kestrix_manager/manage/TransferProgress.h"
#include "kestrix_manager/manage/TransformationReport.h"
#include "Util/PartFile.h"
#include "kxm_util/file/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using KXMUtil::File::FileDescriptor;

namespace manage {

namespace {

constexpr const char* kTransferError = "File Transfer Error";

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// What the user is told of a save that failed: the destination and the reason.
std::string ReasonText(const std::exception& e) {
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
        return fe->code().message();
    return e.what();
}

} // namespace

std::string SaveFolderDialogMessage(size_t count) {
    return std::string("Please choose the location to save ") +
           (count == 1 ? "this file to:" : "these files to:");
}

void CopyIntoPlace(const std::string& source, const std::string& destination, bool replace,
                   const CopyWatch& watch) {
    const fs::path target(destination);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // A replacing copy is synced before the rename, so a crash right after it cannot leave
    // an empty file in place of the user's; a replaced file's mode stays. New names are
    // synced with the whole save (SyncFolderDisk), not one by one.
    util::PartFile part(folder, replace ? util::PartFile::Sync::Durable : util::PartFile::Sync::None);
    if (!part.IsOpen())
        Fail("cannot create a file in the destination folder", folder, errno);
    if (!part.CopyFrom(source, watch)) {
        const int error = errno;
        Fail(error == ECANCELED ? "cancelled" : "cannot copy", destination, error);
    }
    if (!part.Commit(target.filename().string(), replace))
        Fail("cannot rename", destination, errno);
}

bool MoveIntoPlace(const std::string& source, const std::string& destination, bool replace) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    struct stat from {};
    struct stat to {};
    const fs::path target(destination);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    if (::fstat(in.get(), &from) != 0 || ::stat(folder.c_str(), &to) != 0 || from.st_dev != to.st_dev)
        return false;
    // As a copy would be: the mode of the file it replaces (or a new file's), and, over a
    // file of the user's, the data on the disk before the name is.
    if (::fchmod(in.get(), util::PlacedFileMode(destination)) != 0 || (replace && ::fsync(in.get()) != 0))
        return false;
    if (!util::RenameAt(AT_FDCWD, source, destination, replace)) {
        if (errno == EXDEV)
            return false;
        Fail("cannot rename", destination, errno);
    }
    if (replace)
        util::SyncFolder(folder);
    return true;
}

void SyncFolderDisk(const std::string& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::syncfs(dir.get());
}

SaveToFolder::SaveToFolder(UserQuestions& questions, BusyReporter& reporter)
    : questions_(questions), reporter_(reporter), pause_(DefaultPause()) {}

size_t SaveToFolder::run(const std::vector<std::string>& files, const std::string& folder,
                         const std::vector<std::string>& problems, const std::vector<std::string>& mismatches) {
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
    size_t saved = 0;
    uint64_t done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (isCancelled())
            break;
        progress.beginFile(i, done);
        if (saveOne(files[i], sizes[i], folder))
            ++saved;
        done += sizes[i];
    }
    progress_ = nullptr;
    // The new files and names reach the disk once, for the whole save.
    if (saved > 0)
        SyncFolderDisk(folder);
    if (cancelled_)
        reporter_.showCancel(false);
    if (isCancelled()) {
        reporter_.progress("The copy was cancelled.", -1);
        pause_(0, 500);
        reporter_.endBusy();
        return saved;
    }
    ReportCopyProblems(questions_, mismatches, problems);
    reporter_.progress("Done!", 100);
    pause_(0, 500);
    reporter_.endBusy();
    return saved;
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
    try {
        bool replace = false;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec))) {
            if (!questions_.askYesNo("Confirm File Replace",
                                     destination + " already exists, replace it?"))
                return false;
            replace = true;
        }
        if (!fs::exists(source)) {
            questions_.showError(kTransferError,
                                 "Source file " + source + " doesn't exist, skipping!");
            return false;
        }
        // The copy is the program's own: on the same file system it is moved into place.
        if (MoveIntoPlace(source, destination, replace))
            return true;
        if (!KXMUtil::File::FitsWithPlainMargin(folder, size, probe_)) {
            questions_.showError(kTransferError, "Not enough free space on the disk of " + folder +
                                                     " to save " + destination + ", skipping file.");
            return false;
        }
        CopyIntoPlace(source, destination, replace, [&](uint64_t copied) {
            if (isCancelled())
                return false;
            if (progress_)
                progress_->fileBytes(copied, size);
            return true;
        });
        return true;
    } catch (const std::exception& e) {
        if (isCancelled())
            return false;
        questions_.showError(kTransferError, "Could not save " + destination + ": " + ReasonText(e) +
                                                 ".\nThe file was skipped.");
        return false;
    }
}

} // namespace manage
