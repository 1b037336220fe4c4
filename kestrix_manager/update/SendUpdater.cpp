/*
 * Sends the update software to a device that runs firmware and follows the device until the
 * updater runs. send_updater loops: it waits for the device and reads its version. When firmware
 * ('v') runs, it reads the "manifest2" list, checks the package with PackageReady, uploads it
 * through SendPackage and waits for the reboot. find_download, send_file and send_manifest read
 * the map's protected buffers only while a SecureBufferAccess holds them open.
 */
#include "kestrix_manager/update/SendUpdater.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXUpdate_Funcs.h"
#include "kestrix_manager/update/DeviceStatus.h"
#include "kestrix_manager/update/DeviceWait.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"

#include <vector>

namespace update {

using Util::Security::SecureBufferAccess;

namespace {

constexpr const char* kManifest = "manifest";
constexpr const char* kManifestList = "manifest2";
// A device whose version cannot be read this many times in a row is given up on.
constexpr int kMaxFailedReads = 5;

// The names "manifest2" lists before its first empty line.
std::vector<std::string> ListedNames(const std::string& text) {
    std::vector<std::string> names;
    for (auto& line : webupdate::split_lines(text)) {
        if (line.empty())
            break;
        names.push_back(std::move(line));
    }
    return names;
}

// Everything a send needs, checked before the first byte goes out: every listed name is a
// plain name present in the map, "manifest" is listed and there is a file besides it.
bool PackageReady(const std::vector<std::string>& names, webupdate::DownloadMap& files) {
    bool manifestListed = false;
    size_t others = 0;
    for (const auto& name : names) {
        if (!webupdate::is_safe_name(name) || files.find(name) == files.end()) {
            Log(name + " is missing from the download");
            return false;
        }
        if (name == kManifest)
            manifestListed = true;
        else
            ++others;
    }
    if (!manifestListed) {
        Log(std::string("invalid ") + kManifest + " file");
        return false;
    }
    if (others == 0) {
        Log("the update software holds no file besides the manifest");
        return false;
    }
    return true;
}

// Uploads the listed files and the manifest. False after a failed upload or manifest.
bool SendPackage(ProgressSink* sink, KXConnection& connection, webupdate::DownloadMap& files,
                 const std::vector<std::string>& names) {
    // m counts every listed name present in the map, the manifest among them, while n counts only
    // uploaded files. With "manifest", "a" and "b" listed, the steps read 1 of 3 at 33 and 2 of 3
    // at 66.
    int m = 0;
    for (const auto& name : names)
        m += files.count(name) ? 1 : 0;
    Post(sink, ProgressEvent::SecondaryPulseMode, "", 1);
    Post(sink, ProgressEvent::ShowCancel, "", 0);
    int n = 1;
    // Starts false, so a list with no file besides the manifest would return false without sending
    // the manifest; PackageReady rules that case out first.
    bool lastUpload = false;
    for (const auto& name : names) {
        if (name == kManifest)
            continue;
        Post(sink, ProgressEvent::Progress, "Step " + std::to_string(n) + " of " + std::to_string(m),
             static_cast<int>(static_cast<double>(n) / m * 100.0));
        Post(sink, ProgressEvent::SecondaryProgress, "Preparing update file " + std::to_string(n) + "...", -1);
        lastUpload = send_file(connection, files, name, false);
        if (!lastUpload) {
            Log("failed to send " + name + " file");
            break;
        }
        ++n;
    }
    Post(sink, ProgressEvent::SecondaryProgress, "", 0);
    // The manifest goes out locked, and only after every listed file was uploaded.
    return lastUpload && send_manifest(connection, files, false);
}

} // namespace

bool find_download(webupdate::DownloadMap& downloads, const std::string& name, std::string& out) {
    const auto it = downloads.find(name);
    if (it == downloads.end())
        return false;
    SecureBufferAccess access(it->second);
    if (!access.Ok())
        return false;
    // The bytes are copied while the buffer is readable; an empty buffer copies "" and never calls
    // Data().
    out.assign(it->second.Size() ? it->second.Data() : "", it->second.Size());
    return true;
}

bool send_file(KXConnection& connection, webupdate::DownloadMap& downloads, const std::string& name,
               bool stream) {
    const auto it = downloads.find(name);
    if (it == downloads.end()) {
        Log(name + " is missing from the download");
        return false;
    }
    SecureBufferAccess access(it->second);
    if (!access.Ok()) {
        Log("failed to unprotect " + name);
        return false;
    }
    const auto device = connection.device();
    if (!device)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(it->second.Size() ? it->second.Data() : "");
    // `stream` picks streaming the file for flashing over uploading it.
    return stream ? device->streamFlashFile(name, bytes, it->second.Size(), true)
                  : device->uploadFile(name, bytes, it->second.Size(), true);
}

bool send_manifest(KXConnection& connection, webupdate::DownloadMap& downloads, bool unlocked) {
    const auto it = downloads.find(kManifest);
    if (it == downloads.end())
        return false;
    SecureBufferAccess access(it->second);
    const auto device = connection.device();
    if (!access.Ok() || !device)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(it->second.Size() ? it->second.Data() : "");
    // `unlocked` picks sendData over sendDataLocked; the cleanup in send_updater sends the
    // manifest unlocked.
    return unlocked ? device->sendData(bytes, it->second.Size())
                    : device->sendDataLocked(bytes, it->second.Size());
}

bool send_updater(ProgressSink* sink, KXConnection& connection, std::atomic<int>& transferMode,
                  webupdate::DownloadMap& updaterFiles, const std::atomic<bool>& cancel, bool* fakeUpdater) {
    // Cleared first, so a caller sees true only when the fake updater check below succeeds.
    if (fakeUpdater)
        *fakeUpdater = false;
    Post(sink, ProgressEvent::ShowCancel, "", 1);
    FirmwareVersion version;
    bool sent = false;
    bool manifestListed = false;
    int sends = 0;
    int failedReads = 0;

    // Cleanup sends the manifest unlocked, but only when the device is still connected and
    // manifestListed is set.
    auto failure = [&]() {
        Log("failed to send updater");
        if (connection.isConnected() && manifestListed) {
            Post(sink, ProgressEvent::BeginBusy,
                 "Failed to send, cleaning up... (this may take a few seconds)", 1);
            send_manifest(connection, updaterFiles, true);
        }
        return false;
    };
    // Follows the device through the reboot; false when it did not come back.
    auto rebootWait = [&]() {
        Post(sink, ProgressEvent::SecondaryProgress, "", 0);
        Post(sink, ProgressEvent::BeginBusy, "Kestrix is verifying update software...", 1);
        kx_funcs::wait_while_connected(connection, cancel);
        Post(sink, ProgressEvent::Progress, "Waiting for Kestrix to reboot...", -1);
        Post(sink, ProgressEvent::ShowCancel, "", 1);
        Log("waiting for reboot");
        if (!kx_funcs::wait_for_kx_connection(connection, cancel)) {
            Log("failed to boot updater");
            return false;
        }
        return true;
    };
    auto updaterRunning = [&]() {
        Log("updater is running");
        if (kx_funcs::get_status(sink, connection, ""))
            return true;
        Log("updater is not ready");
        return false;
    };

    // Each pass starts from whatever the device runs now. Firmware gets the package, or is
    // followed through a reboot after one was sent; the updater ends the loop with its status.
    for (;;) {
        if (cancel) {
            Log("user cancelled");
            return false;
        }
        // A device that stays away past the wait's limit is not asked again and again.
        if (!kx_funcs::wait_for_kx_connection(connection, cancel) && !cancel) {
            Log("failed to boot updater");
            return false;
        }
        const auto device = connection.device();
        if (!device) {
            Log("no device interface");
            return false;
        }
        device->setTransferMode(transferMode);
        if (!kx_funcs::get_version(connection, version, transferMode)) {
            // Reads may fail kMaxFailedReads times in a row before failure() is called; a good
            // read resets the count.
            if (++failedReads >= kMaxFailedReads) {
                Log("the device version could not be read " + std::to_string(failedReads) + " times");
                return failure();
            }
            device->requestDisconnect();
            kx_funcs::wait_while_connected(connection, cancel);
            // After the forced disconnect, the decision rests on the type the version holds after
            // the failed read: 'v' tries again, and any other type is taken as the updater.
            if (version.type == 'v')
                continue;
            return updaterRunning();
        }
        failedReads = 0;
        // 'u' is the updater; any other type ends the send without cleanup.
        if (version.type != 'v') {
            if (version.type == 'u')
                return updaterRunning();
            Log("no idea what is running");
            return false;
        }
        // Cleared on every firmware reading; it is set again only once PackageReady passes below.
        manifestListed = false;
        if (sent) {
            // The package went out and the device still runs firmware.
            if (connection.isConnected()) {
                // If the package was sent and the device is still connected and reports this one
                // version, it is taken as a fake updater. Any other version clears `sent`, so the
                // package goes out again, up to kMaxUpdaterSends sends.
                if (version == FirmwareVersion("1.4.0.0-10851")) {
                    Log("fake updater is running");
                    if (fakeUpdater)
                        *fakeUpdater = true;
                    return true;
                }
                sent = false;
            }
            // Either way the device is followed through a reboot before the next pass. When the
            // device had already left the bus, `sent` stays set.
            if (!rebootWait())
                return false;
            continue;
        }
        if (sends >= kMaxUpdaterSends) {
            Log("Kestrix did not start the update software after " + std::to_string(sends) + " sends");
            return failure();
        }

        Log("sending updater");
        std::string listText;
        // A missing or unreadable "manifest2" ends the send without cleanup, since manifestListed
        // is still false here.
        if (!find_download(updaterFiles, kManifestList, listText)) {
            Log(std::string("invalid ") + kManifestList + " file");
            return false;
        }
        const std::vector<std::string> names = ListedNames(listText);
        if (!PackageReady(names, updaterFiles))
            return failure();
        manifestListed = true;
        ++sends;
        if (!SendPackage(sink, connection, updaterFiles, names))
            return failure();
        // The next pass hands this mode to the device through setTransferMode.
        transferMode = KX_TRANSFER_PLAIN;
        sent = true;
        Log("booting updater");
        if (!rebootWait())
            return false;
    }
}

} // namespace update
