/*
 * Deletes the given device files in order and returns how many went before the first refusal. It
 * begins the busy state but never ends it.
 */
#include "kestrix_manager/manage/DeleteDeviceFiles.h"

#include "usb/LinkLog.h"
#include "usb/USBManagerBase.h"

namespace manage {

size_t DeleteDeviceFiles(usb::USBManagerBase& device, const std::vector<DeviceFile>& files,
                         BusyReporter& reporter, const Pause& pause) {
    reporter.beginBusy(kDeleteBusyText, 1);
    size_t deleted = 0;
    for (const auto& file : files) {
        const std::string path = file.devicePath();
        reporter.progress("Deleting: " + file.fileName, -1);
        if (!device.deleteFile(path)) {
            usb::LinkLog("KXMPanel_Manage::Thread_KX_DeleteFiles: failed to delete file: " + path);
            reporter.progress("Failed to delete from Kestrix!", -1);
            pause(2, 0);
            // Stopping here keeps the count equal to the leading files of the list that are gone.
            break;
        }
        ++deleted;
    }
    return deleted;
}

} // namespace manage
