#include "kestrix_manager/manage/SaveToFolder.h"

#include "kestrix_manager/manage/TransformationReport.h"
#include "kxm_util/file/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

namespace fs = std::filesystem;
using KXMUtil::File::FileDescriptor;

namespace manage {

namespace {

constexpr const char* kTransferError = "File Transfer Error";

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A new file beside `destination`, created exclusively, with the usual permissions.
FileDescriptor CreateTemporary(const fs::path& destination, std::string& name) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    const fs::path folder = destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[40];
        std::snprintf(tag, sizeof tag, ".kxm-save-%x-%x-%x.tmp", static_cast<unsigned>(::getpid()),
                      seed, counter++);
        name = (folder / tag).string();
        FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() >= 0)
            return fd;
        if (errno != EEXIST)
            Fail("cannot create a file in the destination folder", folder.string(), errno);
    }
    Fail("cannot create a file in the destination folder", folder.string(), EEXIST);
}

void CopyBytes(int in, int out, const std::string& source, const std::string& temporary) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read", source, errno);
        if (n == 0)
            return;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                Fail("cannot write", temporary, w < 0 ? errno : ENOSPC);
            done += w;
        }
    }
}

// Renames without replacing: the kernel's no-replace rename where the file system has
// it, else a check right before the rename.
void RenameNoReplace(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        Fail("cannot rename", to, errno);
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        Fail("cannot rename", to, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0)
        Fail("cannot rename", to, errno);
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
    std::string temporary;
    FileDescriptor out = CreateTemporary(destination, temporary);
    try {
        CopyBytes(in.get(), out.get(), source, temporary);
        // The data is on the disk before the name points at it, so a crash right after
        // the rename cannot leave an empty file in place of the user's.
        if (::fsync(out.get()) != 0)
            Fail("cannot write", temporary, errno);
        if (!out.close())
            Fail("cannot write", temporary, errno);
        if (replace) {
            if (::rename(temporary.c_str(), destination.c_str()) != 0)
                Fail("cannot rename", destination, errno);
        } else {
            RenameNoReplace(temporary, destination);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

SaveToFolder::SaveToFolder(UserQuestions& questions, BusyReporter& reporter)
    : questions_(questions), reporter_(reporter), pause_(DefaultPause()) {}

size_t SaveToFolder::run(const std::vector<std::string>& files, const std::string& folder,
                         const std::vector<std::string>& problems) {
    reporter_.beginBusy("Transferring maps...", 0);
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
        CopyIntoPlace(source, destination, replace);
        return true;
    } catch (const std::exception&) {
        questions_.showError(kTransferError, "Unknown filesystem error copying " +
                                                 source + " \n, skipping file.");
        return false;
    }
}

} // namespace manage
