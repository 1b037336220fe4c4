#pragma once
// Which updater a device needs for the firmware it is about to receive, its download,
// and the check that an offered file list is the image set of the device's hardware
// generation.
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

// True when at least 4 of the listed names occur in the image set of `generation`
// ("V2", "V2B" or "V3").
bool is_valid_update_for_device(std::string generation,
                                std::vector<webupdate::VersionFileEntry> entries);
