/*
 * Works out where each file of a send lands on the device and sends the files one after another
 * through the USB manager. SendDevicePaths settles every device path before anything is sent, so a
 * name clash is resolved over the whole list. RunSendFiles then walks the local and device lists
 * in step, reporting each name and stopping at the first refusal.
 */
#include "kestrix_manager/manage/SendWorker.h"

#include "kestrix_manager/device/KXDeviceLog.h"
#include "kestrix_manager/manage/FileKinds.h"
#include "kestrix_manager/manage/PagePause.h"
#include "kestrix_manager/manage/PageHelpers.h"
#include "usb/USBManagerBase.h"

#include <chrono>
#include <set>
#include <unordered_map>

namespace {

constexpr const char* kWorker = "KXMPanel_Manage::Thread_KX_CopyFilesFromPC";

// Inserts the two-digit count before the extension: k = 3 gives "a (03).ptm" and k = 12 gives "a
// (12).ptm". The extension is compared exactly as given, so it only matches a name written in the
// same case.
std::string NumberedName(const std::string& name, const std::string& ext, int k) {
    // The base ends where the final extension starts; a name whose extension is in
    // other letters (MAP.PTM) keeps its whole name as base.
    std::string base = name;
    if (!ext.empty() && name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        base = name.substr(0, name.size() - ext.size());
    const std::string count = (k < 10 ? "0" : "") + IntToString(k);
    return base + " (" + count + ")" + ext;
}

} // namespace

std::string SendFileName(const std::string& localPath) { return std::filesystem::path(localPath).filename().string(); }

std::vector<std::string> SendDevicePaths(const std::vector<std::string>& localPaths) {
    std::vector<std::string> out;
    out.reserve(localPaths.size());
    std::unordered_map<std::string, int> earlier;  // file name -> files of that name so far
    std::set<std::string> taken;
    for (const auto& path : localPaths) {
        const std::string name = SendFileName(path);
        const std::string ext = LowerCaseExtension(name);
        const std::string folder = GetKXFolderForFile(ext) + "/";
        // The count is kept per exact file name, and the first file of a name keeps it unchanged.
        // Three files named a.ptm become a.ptm, a (01).ptm and a (02).ptm.
        int k = earlier[name]++;
        // Given the list "a (01).ptm", "a.ptm", "a.ptm", the third file first gets "a (01).ptm".
        // That path is already taken by the first file, so the loop moves on to "a (02).ptm".
        std::string devicePath = folder + (k > 0 ? NumberedName(name, ext, k) : name);
        // A file of the send may already carry the name a later one would get.
        while (taken.count(devicePath))
            devicePath = folder + NumberedName(name, ext, ++k);
        taken.insert(devicePath);
        out.push_back(std::move(devicePath));
    }
    return out;
}

SendOutcome RunSendFiles(const std::vector<std::string>& localPaths, usb::USBManagerBase& device,
                         ManageReport& report) {
    report.beginBusy(kSendBusyText, 1);
    SendOutcome outcome;
    const std::vector<std::string> devicePaths = SendDevicePaths(localPaths);
    for (size_t i = 0; i < localPaths.size(); ++i) {
        const std::string& devicePath = devicePaths[i];
        // Every device path holds the '/' appended after the folder, so rfind always finds it and
        // only the file name is shown.
        report.pageProgress("Sending: " + devicePath.substr(devicePath.rfind('/') + 1), -1);
        if (!device.sendFile(localPaths[i], devicePaths[i])) {
            KXDeviceLog(kWorker, "failed to send file: " + localPaths[i]);
            outcome.allSent = false;
            break;
        }
        ++outcome.sent;
    }
    // The message stays up for two seconds only on a refusal. A full send returns straight away.
    if (!outcome.allSent) {
        report.progress("Failed to send to Kestrix!", -1);
        PagePause(std::chrono::seconds(2));
    }
    return outcome;
}
