#pragma once
// Client of the static update server: reads a model's version file and decides whether
// it offers an update, asks the sizes of the listed files, and downloads them into
// protected memory with every MD5 digest checked. Callers give base URLs ending in "/";
// file and folder names come from the server and are checked before they are used.
#include "Util/Security/SecureBuffer.h"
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

// One file line of a version file.
struct VersionFileEntry {
    std::string md5;   // 32 lowercase hexadecimal digits when valid
    std::string name;  // relative to the download folder; the DownloadMap key
    int32_t size = 0;  // listed size, 0 when none; then the server's size or -1
};

// Downloaded file name -> its verified bytes, protected while at rest.
using DownloadMap = std::map<std::string, Util::Security::SecureBuffer>;

// Limits of the client's transfers. Version files and other texts are small; a file
// may never be larger than the size the server announced for it, nor than the cap.
struct ClientLimits {
    platform::http::TransferLimits transfer;
    long long maxTextBytes = 1 << 20;
    long long maxFileBytes = 1LL << 30;
};
ClientLimits CurrentClientLimits();
void SetClientLimits(const ClientLimits& limits);

// Reads the user's "/Updates/AllowFirmwareDowngrade" setting; false when none is set.
void SetAllowDowngradeReader(std::function<bool()> reader);

// A name the server gives (a listed file, a version text used as a folder) is used
// only when it is one plain path component: not empty, no "/", "\", "..", control
// characters, "?", "#" or "%".
bool is_safe_name(const std::string& name);
// 32 lowercase hexadecimal digits.
bool is_valid_md5(const std::string& md5);

// Lines split at line feeds, one carriage return before each removed.
std::vector<std::string> split_lines(const std::string& text);
// True when `text` is a valid version file: the version text gets line 1, the list
// the file lines up to the first empty line.
bool parse_version_text(const std::string& text, std::string& version,
                        std::vector<VersionFileEntry>& entries);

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
