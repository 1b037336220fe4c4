#pragma once
// A whole firmware update of the connected Kestrix over the static channel: cycles of
// deciding the next firmware, downloading firmware and updater, sending the updater and
// writing the partitions, until the device runs the newest firmware of its model.
// Everything blocks on the caller's worker thread; progress goes to the sink only.
#include "kestrix_manager/update/DownloadMap.h"
#include "kestrix_manager/update/UpdateProgress.h"
#include "usb/records/FirmwareVersion.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class KXConnection;

namespace oneclick {

// Result codes of an update run and of its steps.
enum UpdateResult : int {
    kUpdateGoOn = 1,            // the next step or cycle may follow
    kUpdateNothingToDo = 0,     // newest firmware already, or the files do not suit
    kUpdateDone = 2,            // updated: a 0 that follows at least one complete cycle
    kUpdateFailed = -1,
    kUpdateUninstallFirst = -2, // the device must be uninstalled from the car first
    kUpdateCancelled = -4,      // the user cancelled the run (-3 is the web API's)
};

// The firmware a run installed and the revision count the server offers for it: what
// this PC records for the device once the run has succeeded. No revision when none was
// counted.
struct InstalledFirmware {
    std::string version;
    std::optional<int> revision;
};

// What the caller may add to a run. Both run on the worker thread.
struct RunHooks {
    // Called right before the device's own folders are emptied ahead of an updater send
    // to a device that runs its firmware (every download is verified by then). The
    // Updates page copies the user's files it wants to keep here. False ends the run
    // with -1 before anything on the device is deleted or sent.
    std::function<bool(KXConnection&)> beforeDeviceFoldersCleared;
    // Empties the device folders the update overwrites; empty: clear_device_folders.
    std::function<void(KXConnection&)> clearDeviceFolders;
};

// Runs cycles until the device is up to date or a cycle fails. `transferMode` is the
// connection's transfer-mode value; `localFolder` the program's storage folder (the run
// works in its subfolder named after the device model); `cancel` is read by every
// download and wait and cleared at the start of every cycle; `force` treats an equal
// server version as an update in the first cycle. A run that installed firmware returns 2
// only when the device then runs the firmware it was offered (else 1: it needs another
// run); `installed`, when given, receives that firmware.
int run_update(update::ProgressSink* sink, KXConnection& connection, std::atomic<int>& transferMode,
               const std::string& baseUrl, const std::filesystem::path& localFolder, bool checkBeta,
               std::atomic<bool>& cancel, bool force, const RunHooks& hooks = {},
               InstalledFirmware* installed = nullptr);

// The second half of a cycle: sends the updater, writes every partition that differs,
// verifies each, and boots the new firmware. 1 or -1. A device in the stand-in updater
// range whose stand-in updater came up ends the cycle with 1 and nothing written; one
// that runs a real updater is written as any other.
int update_firmware(update::ProgressSink* sink, KXConnection& connection,
                    std::atomic<int>& transferMode, webupdate::DownloadMap& firmwareFiles,
                    webupdate::DownloadMap& updaterFiles, const std::filesystem::path& deviceFolder,
                    const FirmwareVersion& deviceVersion, const FirmwareVersion& newVersion,
                    std::atomic<bool>& cancel, const RunHooks& hooks = {},
                    const webupdate::DigestMap* verifiedDigests = nullptr);

// Whether the device, read afresh, runs `offered` as its firmware: what a run must see
// before it reports success.
bool runs_offered_firmware(KXConnection& connection, std::atomic<int>& transferMode, const FirmwareVersion& offered);

// True when the server at `baseUrl` answers the sizes of both program version files.
bool test_internet(update::ProgressSink* sink, const std::string& baseUrl);

// Takes the device out of updater mode (or asks the firmware to end its connection).
// Always 1; the caller holds the connection's mutex.
int dbg_clear_updater(update::ProgressSink* sink, KXConnection& connection,
                      std::atomic<int>& transferMode, std::atomic<bool>& cancel);

// Empties the plain files of "../images/", "../staging/", "../tmp/" and, on V2 and V2B
// devices when `dumpFolder` is set, "dump/". Only the run calls it, right before an
// updater send.
void clear_device_folders(KXConnection& connection, bool dumpFolder = true);
// Ahead of an updater send: when the device runs its firmware, the hook, then the
// clearing. False when the hook refused.
bool prepare_device_folders(KXConnection& connection, const RunHooks& hooks);

// Whether a firmware for a device below v1.2.0.0 was installed with an intermediate
// updater and the final step is still owed; lives as long as the process.
bool intermediate_updater_used();
void set_intermediate_updater_used(bool used);

} // namespace oneclick
