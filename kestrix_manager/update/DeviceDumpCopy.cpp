#include "kestrix_manager/update/DeviceDumpCopy.h"

#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"
#include "usb/records/FileInfo2.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace update {

namespace {

// Written whole or not at all: a temporary file renamed over the target.
bool WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return false;
    }
    // The storage folder's files are the user's alone, whatever the umask.
    std::error_code ec;
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    if (!ec)
        std::filesystem::rename(temporary, path, ec);
    if (ec)
        std::filesystem::remove(temporary, ec);
    return !ec;
}

} // namespace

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
    for (const auto& entry : list) {
        if (entry.Directory)
            continue;
        if (!webupdate::is_safe_name(entry.Name)) {
            Log("cannot keep the device file dump/" + entry.Name + " on the PC: unusable name");
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::filesystem::path target = folder / entry.Name;
        if (std::filesystem::exists(target, ec) && std::filesystem::file_size(target, ec) == entry.Size)
            continue;
        std::string bytes;
        const bool received = device->getFileWithProgress(
            "dump/" + entry.Name, [&bytes](const uint8_t* data, size_t length) {
                bytes.assign(reinterpret_cast<const char*>(data), length);
            });
        if (!received || !WriteWhole(target, bytes)) {
            Log("failed to keep the device file dump/" + entry.Name + " on the PC");
            return false;
        }
        Log("kept the device file dump/" + entry.Name + " at " + target.string());
    }
    return true;
}

} // namespace update
