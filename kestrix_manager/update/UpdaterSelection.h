#pragma once
// Which updater a device needs for the firmware it is about to receive, and its download.
#include "kestrix_manager/update/KXUpdate_Web.h"

#include <string>
#include <vector>

// The folder below "updater/" of a device on `deviceVersion`, ending in "/"; empty when
// the newest updater (named by the updater version file) is the one.
std::string updater_folder_for(const FirmwareVersion& deviceVersion);

// True when the updater's files were downloaded and verified into `downloads`.
bool download_updater(update::ProgressSink* sink, const std::string& baseUrl, bool checkBeta,
                      const std::atomic<bool>& cancel, const FirmwareVersion& deviceVersion,
                      webupdate::DownloadMap& downloads, bool v3);
