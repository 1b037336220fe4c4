// Emptying the device folders that an update overwrites, right before the updater is
// sent, so that a run that fails earlier (or never starts) leaves the user's files.
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "usb/records/FileInfo2.h"

#include <vector>

namespace oneclick {

namespace {

void ClearDeviceFolder(usb::USBManagerHost& device, const std::string& folder) {
    std::vector<update::FileInfo2> list;
    if (!device.listDirectory(folder, list))
        return;
    for (const auto& entry : list) {
        if (!entry.Directory)
            device.deleteFile(folder + entry.Name);
    }
}

} // namespace

void clear_device_folders(KXConnection& connection, bool dumpFolder) {
    const auto device = connection.device();
    if (!device)
        return;
    for (const char* folder : {"../images/", "../staging/", "../tmp/"})
        ClearDeviceFolder(*device, folder);
    const std::string generation = connection.generation();
    if (dumpFolder && (generation == "V2" || generation == "V2B"))
        ClearDeviceFolder(*device, "dump/");
}

bool prepare_device_folders(KXConnection& connection, const RunHooks& hooks) {
    if (connection.firmwareVersion().type != 'v')
        return true;
    if (hooks.beforeDeviceFoldersCleared && !hooks.beforeDeviceFoldersCleared(connection)) {
        update::Log("update stopped before the device folders were emptied");
        return false;
    }
    if (hooks.clearDeviceFolders)
        hooks.clearDeviceFolders(connection);
    else
        clear_device_folders(connection);
    return true;
}

} // namespace oneclick
