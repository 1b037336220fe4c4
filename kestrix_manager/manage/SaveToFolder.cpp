#include "kestrix_manager/manage/SaveToFolder.h"

#include "kestrix_manager/manage/TransformationReport.h"
#include "Util/PartFile.h"
#include "kxm_util/file/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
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

void CopyBytes(int in, util::PartFile& out, const std::string& source, const std::string& folder) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read", source, errno);
        if (n == 0)
            return;
        if (!out.Write(buffer.data(), static_cast<size_t>(n)))
            Fail("cannot write", folder + "/" + out.name(), errno);
    }
}

} // namespace

std::string SaveFolderDialogMessage(size_t count) {
    return std::string("Please choose the location to save ") +
           (count == 1 ? "this file to:" : "these files to:");
}

void CopyIntoPlace(const std::string& source, const std::string& destination, bool replace) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        Fail("cannot open", source, errno);
    const fs::path target(destination);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // Synced before the rename, so a crash right after it cannot leave an empty file in
    // place of the user's; a replaced file's mode stays.
    util::PartFile part(folder, util::PartFile::Sync::Durable);
    if (!part.IsOpen())
        Fail("cannot create a file in the destination folder", folder, errno);
    CopyBytes(in.get(), part, source, folder);
    if (!part.Commit(target.filename().string(), replace))
        Fail("cannot rename", destination, errno);
}

SaveToFolder::SaveToFolder(UserQuestions& questions, BusyReporter& reporter)
    : questions_(questions), reporter_(reporter), pause_(DefaultPause()) {}

size_t SaveToFolder::run(const std::vector<std::string>& files, const std::string& folder,
                         const std::vector<std::string>& problems) {
    reporter_.beginBusy("Transferring maps...", 0);
    // What an earlier save killed midway left in this folder goes first.
    util::RemoveStalePartFiles(folder);
    size_t saved = 0;
    for (const auto& source : files)
        if (saveOne(source, folder))
            ++saved;
    ReportTransformationProblems(questions_, problems);
    reporter_.progress("Done!", 100);
    pause_(0, 500);
    reporter_.endBusy();
    return saved;
}

bool SaveToFolder::saveOne(const std::string& source, const std::string& folder) {
    const std::string destination = folder + "/" + fs::path(source).filename().string();
    if (destination == source)
        return false;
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
        if (!KXMUtil::File::LeavesFreeSpace(folder, fs::file_size(source), probe_)) {
            questions_.showError(kTransferError, "Not enough free space on the disk of " + folder +
                                                     " to save " + source + ", skipping file.");
            return false;
        }
        CopyIntoPlace(source, destination, replace);
        return true;
    } catch (const std::exception&) {
        questions_.showError(kTransferError, "Unknown filesystem error copying " +
                                                 source + " \n, skipping file.");
        return false;
    }
}

} // namespace manage
