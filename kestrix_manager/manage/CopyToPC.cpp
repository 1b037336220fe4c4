#include "kestrix_manager/manage/CopyToPC.h"

#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/TransferProgress.h"
#include "kxm_util/file/GunzipFileTransformation.h"
#include "usb/LinkLog.h"
#include "usb/USBManagerBase.h"
#include "Util/PrivateFolder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace manage {

namespace {

constexpr const char* kWorker = "KXMPanel_Manage::Thread_KX_CopyFilesToPC: ";

uint64_t ListedBytes(const std::vector<DeviceFile>& files) {
    uint64_t total = 0;
    for (const auto& f : files) {
        const uint64_t size = f.size > 0 ? static_cast<uint64_t>(f.size) : 0;
        total = size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                     : total + size;
    }
    return total;
}

// The device path as the list shows it (odd bytes escaped): what the log and the user see.
std::string ShownPath(const DeviceFile& file) { return ShownDeviceName(file.folder) + "/" + ShownDeviceName(file.fileName); }

} // namespace

std::string LocalFailureText(const std::string& shownPath, const std::string& tempFolder, int error) {
    std::string text = "The Kestrix sent " + shownPath + ", but this computer could not store it in the folder " +
                       tempFolder + ": " + std::generic_category().message(error) + ".\nNothing was saved.";
    if (error == ENOSPC || error == EDQUOT)
        text += " Make room on that disk and try again.";
    return text;
}

std::string SizeMismatchText(const std::string& shownName, int64_t listed, uint64_t received) {
    return "The Kestrix listed " + shownName + " as " + std::to_string(listed) + " bytes, but " +
           std::to_string(received) + " bytes arrived.\nThe file may have changed on the Kestrix or be "
           "incomplete; it has been transferred as it arrived.\n\n";
}

CopyToPC::CopyToPC(usb::USBManagerBase& device, BusyReporter& reporter)
    : device_(device), reporter_(reporter), pause_(DefaultPause()) {}

CopyToPCResult CopyToPC::run(const std::vector<DeviceFile>& files, const std::string& tempRoot) {
    reporter_.beginBusy(kCopyBusyText, 1);
    CopyToPCResult result;
    result.runFolder = util::MakePrivateFolder(tempRoot, "copy");
    if (result.runFolder.empty()) {
        reporter_.progress("Failed to create temp directory!", -1);
        pause_(2, 0);
        reporter_.endBusy();
        return result;
    }
    reporter_.showCancel(true);
    TransferProgress progress(reporter_, "Copying", " from Kestrix", files.size(), ListedBytes(files));
    progress_ = &progress;

    // The names taken in the run folder, with what their decompression would make.
    std::unordered_set<std::string> taken;
    uint64_t done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (isCancelled()) {
            cancel(result);
            return result;
        }
        const DeviceFile& file = files[i];
        progress.beginFile(i, done);
        // The name as the list shows it: control bytes and invalid UTF-8 escaped.
        const std::string name = ShownDeviceName(file.fileName);
        if (!IsSafeDeviceFileName(file.fileName) || name.size() > kMaxLocalNameBytes) {
            // A name the device made up must not decide where a file goes on this PC,
            // and one this PC cannot take is left on the device; the rest are copied.
            usb::LinkLog(std::string(kWorker) + "left out a device file whose name cannot name a file: " +
                         ShownPath(file));
            result.refused.push_back(ShownPath(file));
            continue;
        }
        const std::string unpacked = KXMUtil::File::GunzipFileTransformation::OutputPath(name);
        fs::path folder = result.runFolder;
        std::error_code ec;
        if (taken.count(name) || (!unpacked.empty() && taken.count(unpacked))) {
            folder /= std::to_string(i + 1);
            fs::create_directory(folder, ec);
        }
        taken.insert(name);
        if (!unpacked.empty())
            taken.insert(unpacked);
        const std::string local = (folder / name).string();
        int localError = 0;
        bool ok = !ec && device_.getFileWatched(local, file.devicePath(), [&](uint64_t bytes, uint64_t total) {
            if (isCancelled())
                return cancelling();
            progress.fileBytes(bytes, total);
            return true;
        });
        if (!ok && !ec) {
            const usb::TransferFailure failure = device_.lastTransferFailure();
            localError = failure.local ? failure.code : 0;
        }
        uint64_t received = 0;
        if (ok) {
            const auto size = fs::file_size(local, ec);
            ok = !ec;
            received = ok ? static_cast<uint64_t>(size) : 0;
            localError = ok ? 0 : ec.value();
        } else if (isCancelled()) {
            usb::LinkLog(std::string(kWorker) + "stopped while it came off the device: " + ShownPath(file));
            cancel(result);
            return result;
        } else if (ec) {
            localError = ec.value();
        }
        if (!ok) {
            usb::LinkLog(std::string(kWorker) + "failed to get file: " + ShownPath(file) +
                         (localError ? " (could not store it: " + std::generic_category().message(localError) + ")"
                                     : std::string()));
            if (localError)
                result.failure = LocalFailureText(ShownPath(file), tempRoot, localError);
            reporter_.showCancel(false);
            reporter_.progress("Failed to copy from Kestrix!", -1);
            pause_(2, 0);
            endAndDiscard(result);
            return result;
        }
        if (file.size >= 0 && static_cast<uint64_t>(file.size) != received) {
            usb::LinkLog(std::string(kWorker) + "size differs from the listing: " + ShownPath(file));
            result.mismatches.push_back(SizeMismatchText(name, file.size, received));
        }
        done += std::max<uint64_t>(received, file.size > 0 ? static_cast<uint64_t>(file.size) : 0);
        transform(local, result);
    }
    progress_ = nullptr;
    // A cancel that came during the last file's decompression stopped it.
    if (isCancelled()) {
        cancel(result);
        return result;
    }
    reporter_.endBusy();
    result.copied = true;
    return result;
}

bool CopyToPC::cancelling() {
    if (!cancelShown_) {
        cancelShown_ = true;
        reporter_.showCancel(false);
        reporter_.progress("Cancelling...", -1);
    }
    return false;
}

void CopyToPC::endAndDiscard(CopyToPCResult& result) {
    // The run folder is this run's alone: what it holds was copied for nobody now. Its
    // removal may take long (many files): the busy state does not wait for it.
    reporter_.endBusy();
    result.files.clear();
    result.problems.clear();
    result.mismatches.clear();
    // Removed by the owner of the discard (the page's one folder removal), never here:
    // without one the folder waits for the next start's sweep of leftovers.
    if (discard_)
        discard_(result.runFolder);
}

void CopyToPC::cancel(CopyToPCResult& result) {
    usb::LinkLog(std::string(kWorker) + "copy cancelled");
    progress_ = nullptr;
    cancelling();
    result.cancelled = true;
    reporter_.progress("The copy was cancelled.", -1);
    pause_(0, 500);
    endAndDiscard(result);
}

void CopyToPC::transform(const std::string& local, CopyToPCResult& result) {
    std::unique_ptr<KXMUtil::File::FileTransformation> t;
    try {
        if (factory_) {
            t = factory_();
        } else {
            auto gunzip = std::make_unique<KXMUtil::File::GunzipFileTransformation>(cancelled_);
            const std::string name = fs::path(local).filename().string();
            gunzip->setInputProgress([this, name](uint64_t read, uint64_t size) {
                if (progress_ && !cancelShown_)
                    progress_->decompressing(name, read, size);
            });
            t = std::move(gunzip);
        }
        t->Transform(local);
        const auto& out = t->GetOutputFiles();
        result.files.insert(result.files.end(), out.begin(), out.end());
        if (t->HasProblem())
            result.problems.push_back(t->GetProblemText());
        return;
    } catch (...) {
    }
    // The transformation failed in a way it could not describe itself: the user gets
    // every file that is there (the copy, and whatever it made of it) and is told.
    std::vector<std::string> out;
    if (t)
        out = t->GetOutputFiles();
    std::error_code ec;
    if (std::find(out.begin(), out.end(), local) == out.end() && fs::exists(local, ec))
        out.insert(out.begin(), local);
    result.files.insert(result.files.end(), out.begin(), out.end());
    result.problems.push_back("An error occurred while transforming file: '" +
                              fs::path(local).filename().string() + "'\n\n");
}

} // namespace manage
