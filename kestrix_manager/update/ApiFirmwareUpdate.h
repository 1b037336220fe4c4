#pragma once
// The web API channel of the firmware update: asks the web API for the file lists of
// the firmware the last check found, downloads every listed file into protected
// memory (each used only once its digest matched), and hands both sets to the step
// that writes them to the device. It runs on the update worker, which holds the
// connection's mutex, and touches no window.
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/ApiFirmwareCheck.h"
#include "kestrix_manager/update/DownloadMap.h"
#include "kestrix_manager/update/UpdateProgress.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "usb/records/FirmwareVersion.h"
#include "webapi/WebApiRecords.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace update {

// Results of the web API channel beyond the engine's own.
constexpr int kApiUpdateUnusable = -1;    // fetch or download failed: the static links may serve
constexpr int kApiTokenExpired = -3;      // the web API refused the renewed token
// The user cancelled: the update must be started again (the static links are not tried,
// which would carry on with another run after the user stopped this one).
constexpr int kApiUpdateCancelled = oneclick::kUpdateCancelled;

// What the writing step receives; the maps are wiped when the run ends.
struct ApiUpdateFiles {
    webupdate::DownloadMap firmware;
    webupdate::DownloadMap updater;
    std::string localFolder;        // storage folder + "/" + the device's model
    FirmwareVersion deviceVersion;  // what the device runs now
    FirmwareVersion targetVersion;  // what the web API offers (or the current one)
};

// Writes the files to the device (the engine's firmware update step); returns 1 when
// the device was updated, else the engine's result.
using ApiFirmwareWriter = std::function<int(ApiUpdateFiles& files)>;

// Downloads every listed file in list order into `out` (keyed by the listed name; a
// later file of the same name replaces the earlier). False at the first file that
// fails or whose name is not a plain file name; the files already stored stay.
bool DownloadSusFiles(const std::vector<webapi::RemoteFile>& files, webupdate::DownloadMap& out,
                      const std::atomic<bool>* cancel);

// Fetches and writes the firmware the last check found through the web API. Returns
// 2 when the device was updated and runs the target version (1 when it was written but
// runs another), kApiTokenExpired when the web API refused the
// session, kApiUpdateCancelled when the user cancelled a run that failed,
// kApiUpdateUnusable when the fetch or a download failed (or the device's model cannot
// name a folder), else the writer's result.
int RunApiUpdate(KXConnection& connection, const ApiCheckState& check, bool revisionUpdate,
                 const std::string& storagePath, ProgressSink* sink, const std::atomic<bool>& cancel,
                 const ApiFirmwareWriter& writer);

} // namespace update
