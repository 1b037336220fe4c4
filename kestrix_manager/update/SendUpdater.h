#pragma once
// Sending the updater package to the Kestrix and following it into updater mode, and the
// small file functions that the flashing steps share.
#include "kestrix_manager/update/DownloadMap.h"
#include "kestrix_manager/update/UpdateProgress.h"

#include <atomic>
#include <string>

class KXConnection;

namespace update {

// The package is sent at most this many times; a device that keeps running its firmware
// after that has refused it.
constexpr int kMaxUpdaterSends = 3;

// Copies the bytes of a downloaded file; false when absent or not readable.
bool find_download(webupdate::DownloadMap& downloads, const std::string& name, std::string& out);
// Uploads (or, with `stream`, stream-flashes) one downloaded file from its protected
// buffer, which is readable only for the time of the send.
bool send_file(KXConnection& connection, webupdate::DownloadMap& downloads, const std::string& name,
               bool stream);
// Sends "manifest" as one raw data packet; `unlocked` only for the clean-up after a
// failed send.
bool send_manifest(KXConnection& connection, webupdate::DownloadMap& downloads, bool unlocked);

// True once the device runs the updater and reports a finished status, or comes back as
// the fake-updater firmware (then `fakeUpdater`, when given, is set). Every file
// "manifest2" lists is checked against the map before anything goes to the device.
bool send_updater(ProgressSink* sink, KXConnection& connection, std::atomic<int>& transferMode,
                  webupdate::DownloadMap& updaterFiles, const std::atomic<bool>& cancel,
                  bool* fakeUpdater = nullptr);

} // namespace update
