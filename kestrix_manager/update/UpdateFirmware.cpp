// The second half of an update cycle: updater, plan, pre-update, writing and verifying
// the partitions, post-update, the postponed images, and the boot into the new firmware.
#include "Util/ProductData.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/DeviceStatus.h"
#include "kestrix_manager/update/DeviceWait.h"
#include "kestrix_manager/update/KxInfo.h"
#include "kestrix_manager/update/PartitionPlan.h"
#include "kestrix_manager/update/SendUpdater.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/UpdateRun.h"

namespace oneclick {

using update::Log;
using update::Post;
using update::ProgressEvent;
using webupdate::VersionFileEntry;

namespace {

constexpr const char* kStreamFlashSet = "kx-app.img kx-data.img kx-data2.img rootfs2.img rootfs.img";
constexpr uint32_t kFeatureStreamFlash = 0x40;

bool InFakeUpdaterRange(const FirmwareVersion& v) {
    return v.major == 1 && v.minor == 4 && v.build >= 10852 && v.build <= 11120;
}

std::string Num(size_t n) { return std::to_string(n); }

// Reads the written partition's digest back and compares it with the listed one.
// 0 good, 1 the check failed, 2 the digest differs.
int VerifyPartition(update::ProgressSink* sink, KXConnection& connection, const VersionFileEntry& entry,
                    size_t k) {
    Post(sink, ProgressEvent::SecondaryProgress, "Verifying flash for update " + Num(k) + "...", -1);
    const auto device = connection.device();
    if (!device || !device->checkPartition(entry.name, entry.size) ||
        !kx_funcs::get_status(sink, connection, ""))
        return 1;
    std::string digest;
    if (device->getPartitionInfo(digest) != 0 || digest != entry.md5)
        return 2;
    return 0;
}

// Writes one queued image. 0 written and verified, 1 postponed, -1 failed.
int WriteImage(update::ProgressSink* sink, KXConnection& connection, webupdate::DownloadMap& files,
               const VersionFileEntry& entry, size_t k, int data2CheckFailures) {
    const auto device = connection.device();
    if (!device)
        return -1;
    const auto pids = product::ProductIds();
    const bool stream = pids.size() > 1 && device->getProductId() == pids[1] &&
                        std::string(kStreamFlashSet).find(entry.name) != std::string::npos &&
                        (connection.features() & kFeatureStreamFlash);
    const std::string& n = entry.name;
    if (stream) {
        Log("stream flashing " + n);
        Post(sink, ProgressEvent::SecondaryProgress, "Sending and flashing update " + Num(k) + "...", -1);
        if (!update::send_file(connection, files, n, true)) {
            if (data2CheckFailures > 0 && n == "kx-data2.img") {
                Log("postponing flashing " + n);
                return 1;
            }
            Log("failed to stream flash " + n);
            return -1;
        }
    } else {
        Log("uploading " + n);
        if (!update::send_file(connection, files, n, false)) {
            Log("failed to send " + n);
            return -1;
        }
        Log("flashing " + n);
        if (!device->flashPartition(n, entry.md5) ||
            !kx_funcs::get_status(sink, connection,
                                  "Flashing update " + Num(k) + ", this may take a few seconds...")) {
            Log("failed to flash " + n);
            return -1;
        }
    }
    switch (VerifyPartition(sink, connection, entry, k)) {
    case 0:
        return 0;
    case 1:
        Log("partition " + n + " failed check");
        return -1;
    default:
        Log(n + " partition failed final md5sum check");
        return -1;
    }
}

// A non-fatal updater step: the operation, then its status.
void UpdaterStep(update::ProgressSink* sink, KXConnection& connection, bool pre, const std::string& first,
                 const std::string& second, const std::string& statusText) {
    const auto device = connection.device();
    const bool started = device && (pre ? device->preUpdate(first, second) : device->postUpdate(first, second));
    if (!started || !kx_funcs::get_status(sink, connection, statusText))
        Log(pre ? "failed pre-update" : "failed post-update");
}

// After `reboot` or leaving updater mode: the device goes and comes back. A device that
// never goes has not rebooted; one that never comes back is lost. Cancel while it is
// away ends the wait too.
bool FollowReboot(KXConnection& connection, std::atomic<bool>& cancel) {
    if (kx_funcs::wait_while_connected(connection, cancel) && !cancel) {
        Log("Kestrix did not restart");
        return false;
    }
    Log("waiting for reboot");
    return kx_funcs::wait_for_kx_connection(connection, cancel);
}

} // namespace

int update_firmware(update::ProgressSink* sink, KXConnection& connection, std::atomic<int>& transferMode,
                    webupdate::DownloadMap& firmwareFiles, webupdate::DownloadMap& updaterFiles,
                    const std::filesystem::path& deviceFolder, const FirmwareVersion& deviceVersion,
                    const FirmwareVersion& newVersion, std::atomic<bool>& cancel, const RunHooks& hooks,
                    const webupdate::DigestMap* verifiedDigests) {
    if (!connection.device()) {
        Log("no device interface");
        updaterFiles.clear();
        return kUpdateFailed;
    }
    // Nothing reaches the device before every image is known to be what "MD5SUMS" lists:
    // whether the cycle writes images is known only once the updater is up.
    if (!update::check_md5sums_against_download(firmwareFiles, verifiedDigests)) {
        updaterFiles.clear();
        return kUpdateFailed;
    }

    // 1. Updater.
    Post(sink, ProgressEvent::ProgressTitle, "Initializing Kestrix update: ", -1);
    bool fakeUpdater = false;
    bool sent = prepare_device_folders(connection, hooks) &&
                update::send_updater(sink, connection, transferMode, updaterFiles, cancel, &fakeUpdater);
    updaterFiles.clear();
    if (!sent)
        return kUpdateFailed;

    // 2, 3. The cycle of a device in the stand-in range ends here only when its stand-in
    // updater runs; a real updater (the web API sends the newest) is written as usual,
    // or the device would stay in its updater with nothing written.
    Post(sink, ProgressEvent::ShowCancel, "", 0);
    Post(sink, ProgressEvent::ProgressTitle, "", -1);
    if (fakeUpdater && InFakeUpdaterRange(deviceVersion))
        return kUpdateGoOn;

    // 4. Planning.
    std::vector<VersionFileEntry> queue;
    int data2CheckFailures = 0;
    if (!update::plan_partition_updates(sink, connection, firmwareFiles, queue, data2CheckFailures))
        return kUpdateFailed;

    // 5. Pre-update steps.
    const std::string newText = "v" + newVersion.text;
    Post(sink, ProgressEvent::ProgressTitle, "", -1);
    Post(sink, ProgressEvent::Progress, "Performing pre-update steps...", 0);
    Log("attempting filesystem conversion");
    UpdaterStep(sink, connection, false, "v1.0.0.2", "v1.1.0.0", "Running pre-update step 1...");
    Log("performing pre-update");
    UpdaterStep(sink, connection, true, deviceVersion.text, newText, "Running pre-update step 2...");

    // 6, 7. Writing.
    Post(sink, ProgressEvent::ProgressTitle, "Flashing Kestrix, DO NOT DISCONNECT! ", -1);
    std::vector<VersionFileEntry> postponed;
    const size_t m = queue.size();
    for (size_t k = 1; k <= m; ++k) {
        const auto& entry = queue[k - 1];
        Post(sink, ProgressEvent::Progress, "(Step " + Num(k) + " of " + Num(m) + ")",
             static_cast<int>(static_cast<double>(k - 1) / static_cast<double>(m) * 100.0));
        Post(sink, ProgressEvent::SecondaryPulseMode, "", 1);
        Post(sink, ProgressEvent::SecondaryProgress, "Sending update " + Num(k) + "...", -1);
        const int written = WriteImage(sink, connection, firmwareFiles, entry, k, data2CheckFailures);
        if (written < 0)
            return kUpdateFailed;
        if (written == 1)
            postponed.push_back(entry);
    }

    // 8. Post-update.
    Log("performing post-update");
    Post(sink, ProgressEvent::Progress, "Performing final update...", 100);
    Post(sink, ProgressEvent::SecondaryPulseMode, "", 1);
    Post(sink, ProgressEvent::SecondaryProgress, "Running final update...", -1);
    UpdaterStep(sink, connection, false, deviceVersion.text, newText, "");

    // 9. Postponed images, after a fresh updater start.
    if (!postponed.empty()) {
        Log("rebooting updater to stream flash new images");
        Post(sink, ProgressEvent::SecondaryProgress, "", 0);
        Post(sink, ProgressEvent::BeginBusy, "Waiting for Kestrix to reboot to continue update process...", 1);
        Post(sink, ProgressEvent::ShowCancel, "", 0);
        connection.device()->reboot();
        if (!FollowReboot(connection, cancel)) {
            Log("failed to boot updater");
            return kUpdateFailed;
        }
        size_t k = 1;
        for (const auto& entry : postponed) {
            const std::string& n = entry.name;
            Log("stream flashing " + n);
            Post(sink, ProgressEvent::BeginBusy, "Flashing Kestrix: ", 0);
            Post(sink, ProgressEvent::SecondaryProgress, "Sending and flashing update " + Num(k) + "...", -1);
            if (!update::send_file(connection, firmwareFiles, n, true)) {
                Log("failed to stream flash " + n);
                return kUpdateFailed;
            }
            const int verified = VerifyPartition(sink, connection, entry, k);
            if (verified == 1) {
                Log("partition " + n + " failed check");
                return kUpdateFailed;
            }
            if (verified == 2) {
                Log("streamflashed " + n + " partition failed md5sum check");
                return kUpdateFailed;
            }
            ++k;
        }
    }

    // 10. Finish: boot the new firmware. kxinfo.txt goes only once the device is back,
    // so a device that fails to come back can still be resumed from its updater.
    firmwareFiles.clear();
    kx_funcs::clear_updater(connection);
    Post(sink, ProgressEvent::SecondaryProgress, "", 0);
    Post(sink, ProgressEvent::BeginBusy, "Waiting for Kestrix to reboot...", 1);
    Post(sink, ProgressEvent::ShowCancel, "", 1);
    if (!FollowReboot(connection, cancel)) {
        Log("failed to boot firmware");
        return kUpdateFailed;
    }
    kx_funcs::remove_kxinfo(deviceFolder);
    return kUpdateGoOn;
}

} // namespace oneclick
