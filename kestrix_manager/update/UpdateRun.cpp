// The update run over the static channel: cycles of download_firmware and
// update_firmware, the final step owed after an intermediate updater, the reachability
// probe and leaving updater mode on request.
#include "kestrix_manager/update/UpdateRun.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXUpdate_Funcs.h"
#include "kestrix_manager/update/DeviceStatus.h"
#include "kestrix_manager/update/DeviceWait.h"
#include "kestrix_manager/update/ImageSetCheck.h"
#include "kestrix_manager/update/KXUpdate_Web.h"
#include "kestrix_manager/update/KxInfo.h"
#include "kestrix_manager/update/SendUpdater.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/UpdaterModeVersion.h"
#include "kestrix_manager/update/UpdaterSelection.h"

#include <system_error>

namespace oneclick {

using update::Log;
using update::Post;
using update::ProgressEvent;

namespace {

constexpr int kEcuInstalled = 1;
constexpr int kEcuRequiresFirmwareUpdate = 4;
constexpr const char* kIntermediateFirmware = "1.1.2.0-4297";

std::atomic<bool> g_intermediateUpdaterUsed{false};

// Means strictly lower: neither greater nor equal, so equal versions are never below.
bool Below(const FirmwareVersion& v, const char* than) {
    const FirmwareVersion other(than);
    return !(v > other) && !(v == other);
}

// The state one run hands to both halves of every cycle.
struct RunState {
    // Holds the downloaded firmware images, cleared at the start of every cycle.
    webupdate::DownloadMap firmware;
    // What each firmware file was verified against while it was downloaded.
    webupdate::DigestMap firmwareDigests;
    // Holds the downloaded updater files. send_updater consumes them and they are cleared after
    // each send.
    webupdate::DownloadMap updater;
    // The version the cycle updates from. For a device already in its updater, this is the
    // firmware version remembered behind it.
    FirmwareVersion deviceVersion;
    // The offered version. It survives across cycles, so only a run's first check starts with it
    // invalid.
    FirmwareVersion newVersion;
    // The revision folders the server holds for newVersion (V3 layout only).
    std::optional<int> newRevisions;
};

// The fixed inputs of one run, held by reference. They are valid only while run_update's arguments
// live.
struct RunArgs {
    update::ProgressSink* sink;
    KXConnection& connection;
    std::atomic<int>& transferMode;
    const std::string& baseUrl;
    const std::filesystem::path& localFolder;
    bool checkBeta;
    std::atomic<bool>& cancel;
    const RunHooks& hooks;
};

// The step owed after an intermediate updater installed v1.2.0.0 or later: the newest
// updater runs its post-update work, then the firmware boots again.
int FinalStep(const RunArgs& a, RunState& s, const std::filesystem::path& folder, bool v3) {
    if (!g_intermediateUpdaterUsed || Below(s.deviceVersion, "v1.2.0.0")) {
        Log("no firmware update necessary");
        kx_funcs::remove_kxinfo(folder);
        return kUpdateNothingToDo;
    }
    Post(a.sink, ProgressEvent::ShowCancel, "", 1);
    Log("performing final update step");
    Post(a.sink, ProgressEvent::ProgressTitle, "Downloading final update software files: ", -1);
    if (!download_updater(a.sink, a.baseUrl, a.checkBeta, a.cancel, s.deviceVersion, s.updater, v3)) {
        Log("failed to download latest updater");
        return kUpdateFailed;
    }
    Post(a.sink, ProgressEvent::ProgressTitle, "Sending final update software to Kestrix: ", -1);
    // send_updater is skipped when prepare_device_folders fails. Either way, the updater buffers
    // are cleared before the result is looked at.
    const bool sent = prepare_device_folders(a.connection, a.hooks) &&
                      update::send_updater(a.sink, a.connection, a.transferMode, s.updater, a.cancel);
    s.updater.clear();
    if (!sent) {
        Log("failed to send updater");
        return kUpdateFailed;
    }
    Post(a.sink, ProgressEvent::BeginBusy, "Performing final post-update step...", 1);
    Log("performing final post-update");
    const auto device = a.connection.device();
    if (!device)
        return kUpdateFailed;
    // The post-update runs with the same version on both sides. A failure is only logged and the
    // boot still follows.
    if (!device->postUpdate(s.deviceVersion.text, s.deviceVersion.text) ||
        !kx_funcs::get_status(a.sink, a.connection, "Running final update..."))
        Log("failed post-update");
    Log("booting firmware");
    // The updater is cleared before the reboot, so the device comes back running its firmware.
    device->clearUpdater();
    device->reboot();
    Post(a.sink, ProgressEvent::SecondaryProgress, "", 0);
    Post(a.sink, ProgressEvent::BeginBusy, "Waiting for Kestrix to reboot...", 1);
    Post(a.sink, ProgressEvent::ShowCancel, "", 1);
    if (kx_funcs::wait_while_connected(a.connection, a.cancel) && !a.cancel) {
        // It never left: it still runs the updater, which can take the step again.
        Log("Kestrix did not restart");
        Log("failed to boot firmware");
        return kUpdateFailed;
    }
    // The kxinfo file and the flag are removed only after the device has left. A device that never
    // rebooted keeps both for another attempt.
    kx_funcs::remove_kxinfo(folder);
    g_intermediateUpdaterUsed = false;
    Log("waiting for reboot");
    if (!kx_funcs::wait_for_kx_connection(a.connection, a.cancel)) {
        Log("failed to boot firmware");
        return kUpdateFailed;
    }
    // Even when the final step succeeds, the result is "nothing to do". run_update then confirms
    // the running version.
    return kUpdateNothingToDo;
}

// The first half of a cycle: read the device, pick the server folder, check, and download the
// firmware and updater. It returns kUpdateGoOn once both downloads sit in RunState. Otherwise it
// returns FinalStep's result when nothing newer is offered, kUpdateUninstallFirst,
// kUpdateNothingToDo for unsuitable firmware, or kUpdateFailed.
int download_firmware(const RunArgs& a, RunState& s, bool force) {
    // Buffers from an earlier cycle are dropped first, so no early return leaves stale files
    // behind.
    s.firmware.clear();
    s.firmwareDigests.clear();
    s.updater.clear();
    KXConnection& connection = a.connection;
    // A device that cannot be read (gone, or not answering) says nothing about what it
    // runs: nothing is remembered, downloaded or sent for it.
    const bool read = connection.getInfo();
    s.deviceVersion = connection.firmwareVersion();
    if (!read || !s.deviceVersion.valid) {
        Log("invalid device state");
        return kUpdateFailed;
    }
    const std::string model = connection.partNumber();
    const auto settings = connection.settings();
    const bool v3 = settings.boardType == 2;
    const int ecuState = settings.ecuInstallState;

    // The model names a local folder and a server folder: one plain component only.
    if (!webupdate::is_safe_name(model)) {
        Log("failed to create local directory");
        return kUpdateFailed;
    }
    // The per-model local folder, which holds the kxinfo record.
    const std::filesystem::path folder = a.localFolder / model;
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        Log("failed to create local directory");
        return kUpdateFailed;
    }

    const int32_t serial = update::kxinfo_serial(settings);
    bool updaterRunning = false;
    // Running firmware ('v') is remembered in kxinfo. A running updater ('u') is replaced by the
    // firmware version remembered for it, so the check always compares against firmware.
    if (s.deviceVersion.type == 'v') {
        kx_funcs::save_kxinfo(folder, s.deviceVersion, model, serial);
    } else if (s.deviceVersion.type == 'u') {
        Log("updater is already running");
        updaterRunning = true;
        s.deviceVersion = update::firmware_behind_updater(folder, s.deviceVersion, model, serial);
    } else {
        Log("invalid device state");
        return kUpdateFailed;
    }

    std::string url = a.baseUrl + model + "/";
    bool intermediate = false;
    if (Below(s.deviceVersion, "v1.1.0.0")) {
        Log("handling intermediate firmware version");
        if (s.deviceVersion.type == 'v' && !(s.deviceVersion > FirmwareVersion("v1.0.0.2")) &&
            ecuState == kEcuInstalled) {
            Log("device state must be uninstalled");
            if (const auto device = connection.device())
                device->requestDisconnect();
            return kUpdateUninstallFirst;
        }
        url += std::string(kIntermediateFirmware) + "/";
        intermediate = true;
    }
    if (ecuState == kEcuRequiresFirmwareUpdate) {
        Log("detected firmware conflict, updating to release firmware");
        force = true;
    }

    Post(a.sink, ProgressEvent::BeginBusy, "Checking for available firmware download...", 1);
    Log("downloading firmware version");
    std::vector<webupdate::VersionFileEntry> entries;
    // This is true only on a run's first cycle, since newVersion keeps its value between cycles.
    const bool firstCheck = !s.newVersion.valid;
    int revisions = 0;
    // Revision folders are counted only for V3 boards; other boards pass no counter.
    int* counted = v3 ? &revisions : nullptr;
    int check = webupdate::check_for_update(url, s.deviceVersion, a.checkBeta, a.cancel, s.newVersion, entries,
                                            force, v3, counted, ecuState == kEcuRequiresFirmwareUpdate);
    if (check == 0 && updaterRunning && !g_intermediateUpdaterUsed && !force && firstCheck) {
        // Nothing else takes a device out of its updater: an interrupted re-install of
        // the newest firmware is finished by installing it again (only the partitions
        // that differ are written).
        Log("updater is running with the newest firmware remembered, installing it again");
        // newVersion is reset so the forced second check fills it in from scratch.
        s.newVersion = FirmwareVersion();
        check = webupdate::check_for_update(url, s.deviceVersion, a.checkBeta, a.cancel, s.newVersion,
                                            entries, true, v3, counted, false);
    }
    // A negative result is an error, 0 means nothing newer, and anything else is an update to
    // download.
    if (check < 0) {
        Log("failed to check for updates");
        return kUpdateFailed;
    }
    // This is recorded even when nothing is offered. nullopt marks a board that is not V3.
    s.newRevisions = counted ? std::optional<int>(revisions) : std::nullopt;
    if (check == 0)
        return FinalStep(a, s, folder, v3);

    // The offered image set is checked against the device's generation before anything is
    // downloaded.
    if (!is_valid_update_for_device(connection.generation(), entries)) {
        if (updaterRunning) {
            // Booting the firmware from here could start a half-written one: the
            // device stays in its updater, from which a later run can finish.
            Log("the offered firmware does not suit the device; it stays in update mode");
            return kUpdateFailed;
        }
        return kUpdateNothingToDo;
    }

    Log("downloading firmware update");
    // The intermediate URL already ends in its version folder. Otherwise the offered version's
    // folder is appended, giving base + model + "/" + version + "/".
    if (!intermediate)
        url += s.newVersion.text + "/";
    Post(a.sink, ProgressEvent::ProgressTitle, "Downloading firmware files: ", -1);
    Post(a.sink, ProgressEvent::ShowCancel, "", 1);
    Log("determining firmware download sizes");
    // A result of -1 from get_download_sizes skips the download and fails the cycle.
    bool downloaded = webupdate::get_download_sizes(a.sink, url, a.cancel, entries) != -1;
    downloaded = downloaded && webupdate::download_update(a.sink, url, entries, a.cancel, s.firmware);
    Post(a.sink, ProgressEvent::SecondaryProgress, "", 0);
    Post(a.sink, ProgressEvent::BeginBusy, "Checking Kestrix update software...", 1);
    if (!downloaded) {
        Log("failed to download firmware");
        return kUpdateFailed;
    }
    // update_firmware checks the images against these digests before anything reaches the device.
    for (const auto& entry : entries)
        s.firmwareDigests[entry.name] = entry.md5;
    if (!Below(s.newVersion, "v1.2.0.0") && Below(s.deviceVersion, "v1.2.0.0")) {
        Log("device needs intermediate updater");
        g_intermediateUpdaterUsed = true;
    }
    Log("firmware files are ready");
    Post(a.sink, ProgressEvent::ProgressTitle, "Downloading Kestrix update software files: ", -1);
    Post(a.sink, ProgressEvent::ShowCancel, "", 1);
    // The updater is chosen for the version being updated from, not for the offered one.
    return download_updater(a.sink, a.baseUrl, a.checkBeta, a.cancel, s.deviceVersion, s.updater, v3)
               ? kUpdateGoOn
               : kUpdateFailed;
}

} // namespace

// Succeeds only when the device reports firmware ('v'), not the updater, with exactly the offered
// version. In every other case it logs what the device runs.
bool runs_offered_firmware(KXConnection& connection, std::atomic<int>& transferMode, const FirmwareVersion& offered) {
    FirmwareVersion running;
    if (kx_funcs::get_version(connection, running, transferMode) && running.type == 'v' && running == offered)
        return true;
    Log("the Kestrix runs " + (running.text.empty() ? std::string("an unknown version") : running.text) +
        ", not the offered firmware " + offered.text);
    return false;
}

bool intermediate_updater_used() { return g_intermediateUpdaterUsed; }
void set_intermediate_updater_used(bool used) { g_intermediateUpdaterUsed = used; }

// Repeats download and update cycles until one returns something other than kUpdateGoOn. force
// applies only to the first cycle. A cancel seen after a completed cycle returns kUpdateGoOn at
// once.
int run_update(update::ProgressSink* sink, KXConnection& connection, std::atomic<int>& transferMode,
               const std::string& baseUrl, const std::filesystem::path& localFolder, bool checkBeta,
               std::atomic<bool>& cancel, bool force, const RunHooks& hooks, InstalledFirmware* installed) {
    if (!connection.device()) {
        Log("no device interface");
        return kUpdateFailed;
    }
    const RunArgs args{sink, connection, transferMode, baseUrl, localFolder, checkBeta, cancel, hooks};
    RunState state;
    bool cycleCompleted = false;
    int result = kUpdateFailed;
    for (;;) {
        // Cancel and the transfer mode are reset before every cycle, so neither carries over from
        // the previous one.
        cancel = false;
        transferMode = KX_TRANSFER_PLAIN;
        result = download_firmware(args, state, force);
        if (result != kUpdateGoOn)
            break;
        force = false;
        // This is the same per-model folder download_firmware created, where kxinfo lives.
        const std::filesystem::path folder = localFolder / connection.partNumber();
        result = update_firmware(sink, connection, transferMode, state.firmware, state.updater, folder,
                                 state.deviceVersion, state.newVersion, cancel, hooks, &state.firmwareDigests);
        if (result != kUpdateGoOn)
            break;
        cycleCompleted = true;
        if (cancel)
            return kUpdateGoOn;
    }
    state.firmware.clear();
    state.updater.clear();
    // Only a run that completed a cycle and then found nothing to do can succeed. For example, a
    // first check that finds nothing returns kUpdateNothingToDo unchanged, because cycleCompleted
    // is still false.
    if (!cycleCompleted || result != kUpdateNothingToDo)
        return result;
    // A completed cycle is not yet a success: a stand-in updater's cycle, say, leaves the
    // device on another firmware than the one offered, and another run must follow.
    if (!runs_offered_firmware(connection, transferMode, state.newVersion))
        return kUpdateGoOn;
    // The installed version and its revision count are reported only after the running version
    // matches.
    if (installed)
        *installed = InstalledFirmware{state.newVersion.text, state.newRevisions};
    return kUpdateDone;
}

// Tests whether the server can be reached by asking for the sizes of two version files under
// baseUrl. Only a result of 0 counts as reachable. The probe has its own cancel flag, which stays
// false.
bool test_internet(update::ProgressSink* sink, const std::string& baseUrl) {
    std::vector<webupdate::VersionFileEntry> entries(2);
    entries[0].name = "version_win.txt";
    entries[1].name = "version_mac.txt";
    const std::atomic<bool> cancel{false};
    if (webupdate::get_download_sizes(sink, baseUrl, cancel, entries) == 0) {
        Log("internet connection available");
        return true;
    }
    Log("no internet connection available");
    return false;
}

// Leaves updater mode on request. A device in its updater is cleared and rebooted into firmware,
// and one running firmware is asked to disconnect. It returns 1 in every case, including when
// there is no device interface.
int dbg_clear_updater(update::ProgressSink*, KXConnection& connection, std::atomic<int>&,
                      std::atomic<bool>& cancel) {
    cancel = false;
    const auto device = connection.device();
    if (!device)
        return 1;
    if (connection.firmwareVersion().type == 'u') {
        Log("clearing updater");
        device->clearUpdater();
        device->reboot();
        Log("booting firmware");
    } else {
        Log("exiting to firmware");
        device->requestDisconnect();
    }
    return 1;
}

} // namespace oneclick
