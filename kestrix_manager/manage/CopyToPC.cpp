#include "kestrix_manager/manage/CopyToPC.h"

#include "kestrix_manager/device/DeviceFileName.h"
#include "kxm_util/file/GunzipFileTransformation.h"
#include "usb/LinkLog.h"
#include "usb/USBManagerBase.h"
#include "Util/PrivateFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace manage {

namespace {

constexpr const char* kWorker = "KXMPanel_Manage::Thread_KX_CopyFilesToPC: ";

} // namespace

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

    for (size_t i = 0; i < files.size(); ++i) {
        if (isCancelled()) {
            cancel(result);
            return result;
        }
        const DeviceFile& file = files[i];
        bool ok = false;
        std::string local;
        if (!IsSafeDeviceFileName(file.fileName)) {
            // A name the device made up must not decide where a file goes on this PC.
            usb::LinkLog(std::string(kWorker) + "refused a device file name in folder " +
                         file.folder);
        } else {
            const fs::path folder = fs::path(result.runFolder) / std::to_string(i + 1);
            std::error_code ec;
            fs::create_directory(folder, ec);
            local = (folder / file.fileName).string();
            ok = !ec && device_.getFile(local, file.devicePath());
            if (!ok)
                usb::LinkLog(std::string(kWorker) + "failed to get file: " + file.devicePath());
        }
        if (!ok) {
            reporter_.showCancel(false);
            reporter_.progress("Failed to copy from Kestrix!", -1);
            pause_(2, 0);
            reporter_.endBusy();
            result.files.clear();
            return result;
        }
        transform(local, result);
    }
    // A cancel that came during the last file's decompression stopped it.
    if (isCancelled()) {
        cancel(result);
        return result;
    }
    reporter_.endBusy();
    result.copied = true;
    return result;
}

void CopyToPC::cancel(CopyToPCResult& result) {
    usb::LinkLog(std::string(kWorker) + "copy cancelled");
    // The run folder is this run's alone: what it holds was copied for nobody now.
    std::error_code ec;
    fs::remove_all(result.runFolder, ec);
    result.files.clear();
    result.problems.clear();
    result.cancelled = true;
    reporter_.endBusy();
}

void CopyToPC::transform(const std::string& local, CopyToPCResult& result) {
    std::unique_ptr<KXMUtil::File::FileTransformation> t;
    try {
        if (factory_)
            t = factory_();
        else
            t = std::make_unique<KXMUtil::File::GunzipFileTransformation>(cancelled_);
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
