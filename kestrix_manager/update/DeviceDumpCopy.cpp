#include "kestrix_manager/update/DeviceDumpCopy.h"

#include "Util/KeptName.h"
#include "Util/Md5.h"
#include "Util/PartFile.h"
#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace update {

namespace {

namespace fs = std::filesystem;

const std::string kDumpFolder = "dump/";

bool KeepsDumps(const KXConnection& connection) {
    const std::string generation = connection.generation();
    return generation == "V2" || generation == "V2B";
}

bool Taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The digest of a regular file (an empty one too); empty when it cannot be read.
std::string DigestOfFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)))
        return {};
    std::string digest;
    if (fs::file_size(path, ec) == 0 && !ec)
        return Md5Hex("", 0, digest) ? digest : std::string();
    return FileMd5Hex(path.c_str(), digest) ? digest : std::string();
}

// A dump named as the program names its unfinished files would be taken for one by the
// next sweep of the folder: it is kept under a dated name only.
bool KeptUnderItsName(const std::string& name) { return !util::IsPartFileName(name); }

// Whether the folder holds these bytes: under the dump's name or a name kept beside it.
bool HoldsAlready(const fs::path& folder, const std::string& name, const std::string& digest) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (((entry == name && KeptUnderItsName(name)) || util::IsKeptNameOf(name, entry)) &&
            DigestOfFile(it->path()) == digest)
            return true;
    }
    return false;
}

// Puts the bytes in the folder under the dump's name or, when that name is taken, under
// the first free kept name beside it; synced, and never over anything there.
bool KeepInFolder(const fs::path& folder, const std::string& name, const std::string& bytes, std::time_t now,
                  std::string& placedAs) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string target = name;
        if (!KeptUnderItsName(name) || Taken(folder / name))
            target = util::FreeKeptName(name, now, [&folder](const std::string& c) { return Taken(folder / c); });
        if (target.empty()) {
            errno = EEXIST;
            return false;
        }
        // The storage folder's files are the user's alone, whatever the umask.
        util::PartFile part(folder.string(), util::PartFile::Sync::Durable, 0600);
        if (!part.IsOpen() || !part.Write(bytes.data(), bytes.size()))
            return false;
        if (part.Commit(target, false)) {
            placedAs = target;
            return true;
        }
        if (errno != EEXIST)
            return false;
        // The name was taken meanwhile: the next free one.
    }
    return false;
}

// The folder the device's dumps go to, made (and each new entry synced) when missing.
bool PrepareFolder(const fs::path& storagePath, const fs::path& folder) {
    for (const fs::path& level : {storagePath, storagePath / "dumps", folder}) {
        std::error_code ec;
        if (fs::create_directory(level, ec))
            util::SyncFolderEntry(level.string());
        if (!fs::is_directory(level, ec)) {
            Log("cannot keep the device's dumps in " + level.string() + ": not a folder");
            return false;
        }
    }
    // What a killed copy left here goes first.
    util::RemoveStalePartFiles(folder.string());
    return true;
}

} // namespace

bool CopyDeviceDumpsToPC(KXConnection& connection, const fs::path& storagePath, std::vector<KeptDump>* kept,
                         std::time_t now) {
    if (kept)
        kept->clear();
    if (!KeepsDumps(connection))
        return true;
    const auto device = connection.device();
    if (!device)
        return false;
    std::vector<FileInfo2> list;
    if (!device->listDirectory(kDumpFolder, list))
        return true;  // no such folder: nothing to lose
    std::string deviceId = FormatDeviceIdString(connection.settings());
    if (!webupdate::is_safe_name(deviceId))
        deviceId = "device";
    const fs::path folder = storagePath / "dumps" / deviceId;
    bool prepared = false;
    for (const auto& entry : list) {
        if (entry.Directory)
            continue;
        if (!webupdate::is_safe_name(entry.Name)) {
            Log("cannot keep the device file " + kDumpFolder + entry.Name + " on the PC: unusable name");
            return false;
        }
        if (!prepared && !(prepared = PrepareFolder(storagePath, folder)))
            return false;
        std::string bytes;
        const bool received = device->getFileWithProgress(
            kDumpFolder + entry.Name, [&bytes](const uint8_t* data, size_t length) {
                bytes.assign(reinterpret_cast<const char*>(data), length);
            });
        if (!received || bytes.size() != entry.Size) {
            Log("failed to read the device file " + kDumpFolder + entry.Name + " whole");
            return false;
        }
        std::string digest;
        Md5Hex(bytes.data(), bytes.size(), digest);
        if (HoldsAlready(folder, entry.Name, digest)) {
            Log("the device file " + kDumpFolder + entry.Name + " is kept on the PC already");
        } else {
            std::string placedAs;
            if (!KeepInFolder(folder, entry.Name, bytes, now, placedAs)) {
                Log("failed to keep the device file " + kDumpFolder + entry.Name + " on the PC: " +
                    std::strerror(errno));
                return false;
            }
            Log("kept the device file " + kDumpFolder + entry.Name + " at " + (folder / placedAs).string());
        }
        if (kept)
            kept->push_back({entry, digest});
    }
    // Each file was synced as it was placed; the folder's names are, once more, before
    // anything on the device may go.
    if (prepared && !util::SyncFolder(folder.string())) {
        Log("failed to sync " + folder.string());
        if (kept)
            kept->clear();
        return false;
    }
    return true;
}

// The device answers no digest of its files (a listing's checksum field is left at 0 and
// nothing defines it), and the size and time a listing gives stay the same when a dump
// is rewritten in place: only the bytes the device holds now, read back, show that they
// are the ones kept.
void ClearKeptDeviceDumps(KXConnection& connection, const std::vector<KeptDump>& kept) {
    const auto device = connection.device();
    if (!device || kept.empty())
        return;
    std::vector<FileInfo2> list;
    if (!device->listDirectory(kDumpFolder, list))
        return;
    for (const auto& entry : list) {
        if (entry.Directory)
            continue;
        const auto was = std::find_if(kept.begin(), kept.end(), [&entry](const KeptDump& k) {
            return k.entry.Name == entry.Name && k.entry.Size == entry.Size;
        });
        if (was == kept.end())
            continue;  // came or changed size since it was kept
        const std::string path = kDumpFolder + entry.Name;
        std::string bytes;
        const bool received = device->getFileWithProgress(path, [&bytes](const uint8_t* data, size_t length) {
            bytes.assign(reinterpret_cast<const char*>(data), length);
        });
        std::string digest;
        if (!received || !Md5Hex(bytes.data(), bytes.size(), digest) || digest != was->digest) {
            Log("the device file " + path + " is not the one kept on the PC (" +
                (received ? "it changed since" : "it could not be read back") + "); it stays on the device");
            continue;
        }
        device->deleteFile(path);
    }
}

oneclick::RunHooks DumpKeepingHooks(const fs::path& storagePath) {
    auto kept = std::make_shared<std::vector<KeptDump>>();
    oneclick::RunHooks hooks;
    hooks.beforeDeviceFoldersCleared = [storagePath, kept](KXConnection& c) {
        return CopyDeviceDumpsToPC(c, storagePath, kept.get());
    };
    hooks.clearDeviceFolders = [kept](KXConnection& c) {
        oneclick::clear_device_folders(c, false);
        ClearKeptDeviceDumps(c, *kept);
        kept->clear();
    };
    return hooks;
}

} // namespace update
