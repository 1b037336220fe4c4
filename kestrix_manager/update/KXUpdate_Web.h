#pragma once
// Client of the static update server: reads a model's version file and decides whether
// it offers an update, asks the sizes of the listed files, and downloads them into
// protected memory with every MD5 digest checked. Callers give base URLs ending in "/";
// file and folder names come from the server and are checked before they are used.
#include "kestrix_manager/update/DownloadMap.h"
#include "kestrix_manager/update/VersionFile.h"
#include "kestrix_manager/update/UpdateProgress.h"
#include "platform/http/HttpDownload.h"
#include "usb/records/FirmwareVersion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace webupdate {

// Limits of the client's transfers. Version files and other texts are small; a file
// may never be larger than the size the server announced for it, nor than the cap.
struct ClientLimits {
    platform::http::TransferLimits transfer;
    long long maxTextBytes = 1 << 20;
    long long maxFileBytes = platform::http::kMaxBodyBytes;
};
ClientLimits CurrentClientLimits();
void SetClientLimits(const ClientLimits& limits);

// Reads the user's "/Updates/AllowFirmwareDowngrade" setting; false when none is set.
void SetAllowDowngradeReader(std::function<bool()> reader);

// GET base URL + path, 3 attempts; `log` writes the download and failure lines.
bool download_text(platform::http::HttpDownload& http, const std::string& path, std::string& text,
                   bool log);
bool download_buffer(platform::http::HttpDownload& http, const std::string& path,
                     Util::Security::SecureBuffer& out, bool log);

// 1 the server offers an update, 0 none, -1 no valid version file was read. A server
// version already valid on entry is kept and no version file is read.
int check_for_update(const std::string& baseUrl, const FirmwareVersion& client, bool beta,
                     const std::atomic<bool>& cancel, FirmwareVersion& server,
                     std::vector<VersionFileEntry>& entries, bool force, bool v3,
                     int* revisionCount, bool anyChange);

// 0 all sizes known (the byte total then goes to the sink as DownloadStarted), 1 some
// size unknown, -1 cancelled.
int get_download_sizes(update::ProgressSink* sink, const std::string& baseUrl,
                       const std::atomic<bool>& cancel, std::vector<VersionFileEntry>& entries);

// True when every listed file was downloaded and verified into `downloads`; on false the
// map is empty.
bool download_update(update::ProgressSink* sink, const std::string& baseUrl,
                     const std::vector<VersionFileEntry>& entries, const std::atomic<bool>& cancel,
                     DownloadMap& downloads);

} // namespace webupdate
