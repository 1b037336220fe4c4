/*
 * Reads the static server's version files to decide whether it offers a different firmware
 * version, asks for the size of each listed file, and downloads each file into memory until its
 * MD5 matches the listed digest. Transfer limits and the downgrade switch are process-wide, held
 * under one mutex and read afresh by each call. The entries filled by check_for_update are sized
 * in place by get_download_sizes and then fetched by download_update, whose map ends up holding
 * all the files or none.
 */
#include "kestrix_manager/update/KXUpdate_Web.h"

#include "Util/Md5.h"
#include "Util/Security/SecureBufferSink.h"
#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/update/UpdateLog.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace webupdate {

namespace http = platform::http;
using Util::Security::SecureBuffer;

namespace {

// Each transfer is tried up to 3 times, and download_update repeats a whole fetch up to 4 times on
// a digest mismatch, so one file may take up to 12 requests.
constexpr int kTransferAttempts = 3;
constexpr int kDigestAttempts = 4;
// Revision folders counted at most; a server that answers every path ends the count.
constexpr int kMaxRevisions = 1000;

// Guards both globals below; the functions that read them copy them out under this lock.
std::mutex g_mutex;
ClientLimits g_limits;
std::function<bool()> g_allowDowngrade;

// The reader is copied under the lock and called outside it, so it can use the functions here that
// take the mutex; with no reader set, downgrades are refused.
bool AllowDowngrade() {
    std::function<bool()> reader;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        reader = g_allowDowngrade;
    }
    return reader && reader();
}

http::TransferLimits LimitsFor(long long maxBytes) {
    http::TransferLimits limits = CurrentClientLimits().transfer;
    limits.maxBytes = maxBytes;
    return limits;
}

std::string Md5Of(const SecureBuffer& buffer) {
    // For an empty buffer the digest is taken over zero bytes at a static address instead of
    // whatever Data() returns.
    static const char kNone = 0;
    std::string digest;
    const char* data = buffer.Size() ? buffer.Data() : &kNone;
    Md5Hex(data, buffer.Size(), digest);
    return digest;
}

void LogFailure(const http::HttpDownload& http, const std::string& path) {
    update::Log("failed to download " + path + ", HTTP status code " +
                std::to_string(http.GetResponseCode()));
    // Without a reply the status says nothing; the reason does.
    if (http.GetResponseCode() == 0)
        update::Log("no reply: " + http.ErrorText());
}

} // namespace

ClientLimits CurrentClientLimits() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_limits;
}

void SetClientLimits(const ClientLimits& limits) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_limits = limits;
}

void SetAllowDowngradeReader(std::function<bool()> reader) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_allowDowngrade = std::move(reader);
}

// Returns the first body that arrives, and leaves text untouched when every attempt fails; with
// log false, failures stay silent, as the revision probe needs.
bool download_text(http::HttpDownload& http, const std::string& path, std::string& text,
                   bool log) {
    if (log)
        update::Log("downloading " + http.GetBaseUrl() + path);
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        std::string body;
        if (http.Get(path, body)) {
            text = std::move(body);
            return true;
        }
        if (log)
            LogFailure(http, path);
    }
    return false;
}

bool download_buffer(http::HttpDownload& http, const std::string& path, SecureBuffer& out,
                     bool log) {
    if (log)
        update::Log("downloading " + http.GetBaseUrl() + path + " into memory");
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        // Clearing before each attempt keeps the bytes of a failed partial transfer out of the
        // next one, and the buffer is left empty when all attempts fail.
        out.Clear();
        Util::Security::SecureBufferSink sink(out);
        if (http.Get(path, sink))
            return true;
        if (log)
            LogFailure(http, path);
    }
    out.Clear();
    return false;
}

int check_for_update(const std::string& baseUrl, const FirmwareVersion& client, bool beta,
                     const std::atomic<bool>& cancel, FirmwareVersion& server,
                     std::vector<VersionFileEntry>& entries, bool force, bool v3,
                     int* revisionCount, bool anyChange) {
    // Version files are small; their transfers end on the cancel flag and on the
    // transfer limits, so a stalled server cannot hold the check.
    http::HttpDownload http(baseUrl, nullptr, 0, http::kProgressEvents, &cancel);
    http.SetLimits(LimitsFor(CurrentClientLimits().maxTextBytes));
    const std::string namePart = v3 ? "_v3" : "";

    // A beta file that fails to download or parse, or that gives no valid version, falls back to
    // the stable file below.
    if (beta) {
        update::Log("checking beta");
        const std::string name = "version" + namePart + "_beta" + ".txt";
        std::string text, versionText;
        std::vector<VersionFileEntry> list;
        bool ok = download_text(http, name, text, true) &&
                  parse_version_text(text, versionText, list);
        if (ok) {
            FirmwareVersion found(versionText);
            ok = found.valid;
            if (ok) {
                server = found;
                entries = std::move(list);
            }
        }
        if (!ok)
            update::Log("failed to parse " + name);
    }
    // This is skipped if server arrived already valid.
    if (!server.valid) {
        const std::string name = "version" + namePart + ".txt";
        std::string text;
        if (!download_text(http, name, text, true) ||
            !parse_version_text(text, server.text, entries) || !server.parse()) {
            update::Log("failed to parse " + name);
            return -1;
        }
    }
    update::Log("client-side version= " + client.text);
    update::Log("server-side version= " + server.text);

    // Counts the numbered revision folders under the server version until one has no
    // version_v3.txt. If folders 0 and 1 answer and 2 does not, the count is 2.
    if (revisionCount) {
        *revisionCount = 0;
        if (v3 && is_safe_name(server.text)) {
            std::string ignored;
            for (int i = 0; i < kMaxRevisions && !cancel; ++i) {
                if (!download_text(http, server.text + "/" + std::to_string(i) + "/version_v3.txt",
                                   ignored, false))
                    break;
                *revisionCount = i + 1;
            }
        }
    }

    // The order of the checks sets the result. Force gives 1 even for the same version, and
    // any-change mode or the downgrade reader report any difference. Otherwise a server at 2.1
    // against a client at 2.3 gives 0, and any other difference gives 1.
    const bool differ = !(server == client);
    if (force && !differ)
        return 1;
    if (anyChange)
        return differ ? 1 : 0;
    if (AllowDowngrade())
        return differ ? 1 : 0;
    if (server.major < client.major || (server.major == client.major && server.minor < client.minor)) {
        update::Log("cannot back-date major revisions");
        return 0;
    }
    return differ ? 1 : 0;
}

int get_download_sizes(update::ProgressSink* sink, const std::string& baseUrl,
                       const std::atomic<bool>& cancel, std::vector<VersionFileEntry>& entries) {
    bool unknown = false;
    int64_t total = 0;
    if (!entries.empty()) {
        http::HttpDownload http(baseUrl, sink, http::kSizeQueryEventId, http::kAllEvents, &cancel);
        http.SetLimits(LimitsFor(0));
        for (auto& entry : entries) {
            if (cancel)
                break;
            // A failed HEAD is marked -2, so that it joins lengths too large for int32_t as
            // unknown: the size becomes -1 and the result 1.
            const double length = http.Head(entry.name) ? http.GetContentLength() : -2;
            if (length == -2 || length > std::numeric_limits<int32_t>::max()) {
                entry.size = -1;
                unknown = true;
            } else {
                // A reply without a length counts as -1, like the size it stands for.
                entry.size = length < 0 ? -1 : static_cast<int32_t>(length);
                total += entry.size;
            }
            update::Log("filesize= " + std::to_string(entry.size) + " *" + entry.name);
        }
    }
    // Cancel takes precedence over unknown sizes, and the total is posted only when every size is
    // known.
    if (cancel)
        return -1;
    if (unknown)
        return 1;
    update::Post(sink, update::ProgressEvent::DownloadStarted, "", total);
    return 0;
}

bool download_update(update::ProgressSink* sink, const std::string& baseUrl,
                     const std::vector<VersionFileEntry>& entries, const std::atomic<bool>& cancel,
                     DownloadMap& downloads) {
    http::HttpDownload http(baseUrl, sink, http::kFileDownloadEventId, http::kAllEvents, &cancel);
    const long long cap = CurrentClientLimits().maxFileBytes;
    downloads.clear();
    SecureBuffer buffer;
    int index = 0;
    for (const auto& entry : entries) {
        bool verified = false;
        // A digest that cannot match and a name that is not one plain file name are
        // refused before anything is fetched.
        bool usable = is_safe_name(entry.name) && is_valid_md5(entry.md5);
        if (!usable)
            update::Log("invalid digest or name: " + entry.md5 + " *" + entry.name);
        // The server's announced size bounds the body it may send.
        http.SetLimits(LimitsFor(entry.size > 0 ? std::min<long long>(entry.size, cap) : cap));
        http.SetFileIndex(index++);
        // Each attempt fetches the whole file again. A transfer failure stops the retries at once,
        // while a digest mismatch leads to another try.
        for (int attempt = 0; usable && attempt < kDigestAttempts && !cancel; ++attempt) {
            if (!download_buffer(http, entry.name, buffer, true))
                break;
            verified = Md5Of(buffer) == entry.md5;
            update::Log(std::string(verified ? "OK! " : "FAIL! ") + entry.md5 + " *" + entry.name);
            if (verified)
                break;
        }
        // An unverified file or a cancel clears every file already downloaded.
        if (!verified || cancel) {
            update::Log("failed to download " + entry.name);
            downloads.clear();
            buffer.Clear();
            return false;
        }
        // The verified bytes are protected before they move into the map, and buffer is reset so
        // the next file starts from a fresh buffer; a duplicate name replaces the earlier bytes.
        buffer.Protect();
        downloads[entry.name] = std::move(buffer);
        buffer = SecureBuffer();
    }
    return true;
}

} // namespace webupdate
