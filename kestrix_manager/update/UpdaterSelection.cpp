/*
 * Picks the updater folder on the server for the firmware a device runs, then downloads that
 * updater. The chosen folder's version file is read, its listed files are sized, and they are
 * downloaded and verified into the DownloadMap; an empty folder means the newest updater, whose
 * version text then names the folder.
 */
#include "kestrix_manager/update/UpdaterSelection.h"

#include "kestrix_manager/update/UpdateLog.h"


namespace {

bool AtLeast(const FirmwareVersion& version, const char* text) {
    const FirmwareVersion bound(text);
    return version > bound || version == bound;
}

} // namespace

std::string updater_folder_for(const FirmwareVersion& deviceVersion) {
    if (!AtLeast(deviceVersion, "v1.2.0.0"))
        return deviceVersion > FirmwareVersion("v1.1.0.0") ? "1.3.1.0-8458/" : "1.1.2.0-4297/";
    // Firmware builds that only an updater of their own can update.
    if (deviceVersion.major == 1 && deviceVersion.minor == 4 && deviceVersion.build >= 10852 &&
        deviceVersion.build <= 11120)
        return "1.4.0.0-10851/";
    return "";
}

bool download_updater(update::ProgressSink* sink, const std::string& baseUrl, bool checkBeta,
                      const std::atomic<bool>& cancel, const FirmwareVersion& deviceVersion,
                      webupdate::DownloadMap& downloads, bool v3) {
    // Cleared first, so a failed call leaves no files from an earlier updater in the map.
    downloads.clear();
    std::string url = baseUrl + "updater/";
    const std::string folder = updater_folder_for(deviceVersion);
    if (!folder.empty()) {
        update::Log(folder == "1.4.0.0-10851/" ? "handling fake updater"
                                               : "handling intermediate updater version");
        url += folder;
    }
    update::Log("downloading updater version");
    FirmwareVersion updaterVersion;
    updaterVersion.type = 'u';
    std::vector<webupdate::VersionFileEntry> entries;
    if (webupdate::check_for_update(url, FirmwareVersion("0.0.0.0"), checkBeta, cancel,
                                    updaterVersion, entries, false, v3, nullptr, false) != 1)
        return false;
    update::Log("downloading updater");
    // A pinned folder already holds its updater; only the newest one sits in a subfolder named by
    // the version text just read.
    if (folder.empty())
        url += updaterVersion.text + "/";
    update::Log("determining updater download sizes");
    if (webupdate::get_download_sizes(sink, url, cancel, entries) == -1 ||
        !webupdate::download_update(sink, url, entries, cancel, downloads)) {
        update::Log("failed to download updater");
        return false;
    }
    update::Log("updater files are ready");
    return true;
}
