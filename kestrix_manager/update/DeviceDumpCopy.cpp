#include "kestrix_manager/update/DeviceDumpCopy.h"

#include "Util/PartFile.h"
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"
#include "usb/records/FileInfo2.h"

#include <system_error>
#include <vector>

namespace update {

bool CopyDeviceDumpsToPC(KXConnection& connection, const std::filesystem::path& storagePath) {
    const std::string generation = connection.generation();
    if (generation != "V2" && generation != "V2B")
        return true;
    const auto device = connection.device();
    if (!device)
        return false;
    std::vector<FileInfo2> list;
    if (!device->listDirectory("dump/", list))
        return true;  // no such folder: nothing to lose
    std::string deviceId = FormatDeviceIdString(connection.settings());
    if (!webupdate::is_safe_name(deviceId))
        deviceId = "device";
    const std::filesystem::path folder = storagePath / "dumps" / deviceId;
    bool prepared = false;
    for (const auto& entry : list) {
        if (entry.Directory)
            continue;
        if (!webupdate::is_safe_name(entry.Name)) {
            Log("cannot keep the device file dump/" + entry.Name + " on the PC: unusable name");
            return false;
        }
        std::error_code ec;
        if (!prepared) {
            if (std::filesystem::create_directories(folder, ec))
                util::SyncFolderEntry(folder.string());
            // What a killed copy left here goes first.
            util::RemoveStalePartFiles(folder.string());
            prepared = true;
        }
        const std::filesystem::path target = folder / entry.Name;
        // A copy that an earlier build's killed run left under this fixed name is no
        // dump: it goes (copies are placed through part files, which clear themselves).
        std::filesystem::remove(folder / (entry.Name + ".part"), ec);
        if (std::filesystem::exists(target, ec) && std::filesystem::file_size(target, ec) == entry.Size)
            continue;
        std::string bytes;
        const bool received = device->getFileWithProgress(
            "dump/" + entry.Name, [&bytes](const uint8_t* data, size_t length) {
                bytes.assign(reinterpret_cast<const char*>(data), length);
            });
        // The storage folder's files are the user's alone, whatever the umask.
        if (!received || !util::PlaceFile(target.string(), bytes.data(), bytes.size(), 0600)) {
            Log("failed to keep the device file dump/" + entry.Name + " on the PC");
            return false;
        }
        Log("kept the device file dump/" + entry.Name + " at " + target.string());
    }
    return true;
}

} // namespace update
