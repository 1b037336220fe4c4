#include "kestrix_manager/manage/CopyToPC.h"

#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/TransferProgress.h"
#include "kxm_util/file/GunzipFileTransformation.h"
#include "usb/LinkLog.h"
#include "usb/USBManagerBase.h"
#include "Util/PrivateFolder.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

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

} // namespace

std::string SizeMismatchText(const std::string& shownName, int64_t listed, uint64_t received) {
    return "The Kestrix listed " + shownName + " as " + std::to_string(listed) + " bytes, but " +
           std::to_string(received) + " bytes arrived.\nThe file may have changed on the Kestrix or be "
           "incomplete; it has been transferred as it arrived.\n\n";
}

CopyToPC::CopyToPC(usb::USBManagerBase& device, BusyReporter& reporter)
    : device_(device), reporter_(reporter), pause_(DefaultPause()) {}

CopyToPCResult CopyToPC::run(const std::vector<DeviceFile>& files, const std::string& tempRoot) {
    reporter_.beginBusy("Copying from Kestrix, this may take a few seconds...", 1);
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

    uint64_t done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (isCancelled()) {
            cancel(result);
            return result;
        }
        const DeviceFile& file = files[i];
        progress.beginFile(i, done);
        bool ok = false;
        std::string local;
        uint64_t received = 0;
        if (!IsSafeDeviceFileName(file.fileName)) {
            // A name the device made up must not decide where a file goes on this PC.
            usb::LinkLog(std::string(kWorker) + "refused a device file name in folder " +
                         file.folder);
        } else {
            const fs::path folder = fs::path(result.runFolder) / std::to_string(i + 1);
            std::error_code ec;
            fs::create_directory(folder, ec);
            // The name as the list shows it: control bytes and invalid UTF-8 escaped.
            local = (folder / ShownDeviceName(file.fileName)).string();
            ok = !ec && device_.getFileWatched(local, file.devicePath(), [&](uint64_t bytes, uint64_t total) {
                     if (isCancelled())
                         return cancelling();
                     progress.fileBytes(bytes, total);
                     return true;
                 });
            if (ok) {
                const auto size = fs::file_size(local, ec);
                ok = !ec;
                received = ok ? static_cast<uint64_t>(size) : 0;
            } else if (isCancelled()) {
                usb::LinkLog(std::string(kWorker) + "stopped while it came off the device: " + file.devicePath());
                cancel(result);
                return result;
            }
            if (!ok)
                usb::LinkLog(std::string(kWorker) + "failed to get file: " + file.devicePath());
        }
        if (!ok) {
            reporter_.showCancel(false);
            reporter_.progress("Failed to copy from Kestrix!", -1);
            pause_(2, 0);
            discard(result);
            reporter_.endBusy();
            return result;
        }
        if (file.size >= 0 && static_cast<uint64_t>(file.size) != received) {
            usb::LinkLog(std::string(kWorker) + "size differs from the listing: " + file.devicePath());
            result.mismatches.push_back(SizeMismatchText(ShownDeviceName(file.fileName), file.size, received));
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

void CopyToPC::discard(CopyToPCResult& result) {
    // The run folder is this run's alone: what it holds was copied for nobody now.
    std::error_code ec;
    fs::remove_all(result.runFolder, ec);
    result.files.clear();
    result.problems.clear();
    result.mismatches.clear();
}

void CopyToPC::cancel(CopyToPCResult& result) {
    usb::LinkLog(std::string(kWorker) + "copy cancelled");
    progress_ = nullptr;
    cancelling();
    discard(result);
    result.cancelled = true;
    reporter_.progress("The copy was cancelled.", -1);
    pause_(0, 500);
    reporter_.endBusy();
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
