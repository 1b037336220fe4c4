#pragma once
// Abortable HTTP(S) download over libcurl: the stand-in for the download kit the
// update and online code fetch their static files with. No wx here: progress and
// begin/end reports go to a DownloadEventSink that the shell implements with its
// download events and tests implement with a recorder.
//
// One HttpDownload serves the requests of one step on one thread; it is not shared
// between threads. Several downloads may run at once on different threads, each
// reading only its own abort flag.
//
// Usage:
//   std::atomic<bool> cancel{false};
//   platform::http::HttpDownload dl("https://host/support/kestrix/", &sink,
//       platform::http::kFileDownloadEventId, platform::http::kAllEvents, &cancel);
//   std::string text;
//   if (!dl.Get("MODEL/version.txt", text)) log(dl.ErrorText());
//   util::GetToFile(dl, "1.5.0.0/kx-app.img", "/path/kx-app.img");  // whole or not at all
//   Util::Security::SecureBuffer buf; Util::Security::SecureBufferSink to(buf);
//   dl.Get("1.5.0.0/kx-app.img", to);                     // into protected memory
//   if (dl.Head("version_win.txt") && dl.GetContentLength() >= 0) ...
//
// Every request goes to base + name exactly as given (a base ending in "/" and a name
// without a leading "/", or the other way round). An absolute URL is fetched with that
// URL as the base and an empty name.
#include "platform/http/ByteSink.h"
#include "platform/http/DownloadEvents.h"
#include "platform/http/HttpError.h"

#include <atomic>
#include <string>

namespace platform {
namespace http {

// The most bytes a body may have unless a transfer is told otherwise: generous for
// any file the program fetches (an installer, a firmware image), and a bound on what
// a server that never ends its body can make the program write.
constexpr long long kMaxBodyBytes = 1LL << 30;

// The cap for a body whose length the server announced before (a HEAD, a listed size):
// that length, or kMaxBodyBytes when none (or 0) was announced, never more.
long long BodyCap(long long announcedLength);

// Small transfers (a HEAD, a GET into memory text: version files, pages) end after
// this long in all, connection included, so a server that trickles its answer cannot
// hold a check; file downloads answer to the low-speed limit and their caller's flag.
constexpr long kSmallTransferTimeLimitMs = 20000;

// Limits of every transfer; the defaults suit a desktop fetching from the internet.
struct TransferLimits {
    long connectTimeoutMs = 10000;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is ended
    // (a server that accepts and then stalls). 0 seconds: no low-speed limit.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 30;
    // Whole transfer, connection included; 0: none (small transfers still end after
    // the small-transfer limit).
    long totalTimeoutMs = 0;
    // Most bytes a body may have; a larger announced or received body fails with
    // HttpError::TooLarge. 0: no cap.
    long long maxBytes = kMaxBodyBytes;
    // Redirects followed (http and https only, never https to http). 0: none.
    long maxRedirects = 5;
};

// The time a transfer has in all, connection included (0: none): the limits' own, and
// for a small transfer never more than the small-transfer limit.
long TotalTimeLimitMs(const TransferLimits& limits, bool small);

// Event ids the main window turns into its download progress display.
constexpr int kFileDownloadEventId = 6000;
constexpr int kSizeQueryEventId = 6001;

// Event flags: 0x1 progress reports (and with them the abort flag), 0x2 begin and
// end reports. Callers pass kAllEvents or kNoEvents.
constexpr unsigned kProgressEvents = 0x1;
constexpr unsigned kBeginEndEvents = 0x2;
constexpr unsigned kAllEvents = kProgressEvents | kBeginEndEvents;
constexpr unsigned kNoEvents = 0;

class HttpDownload {
public:
    // `sink` may be null (no reports). `abort` may be null; when given it must outlive
    // the download, and it is read (never written) at every progress step of
    // transfers made with kProgressEvents: once true, the running transfer ends within
    // about a second and fails with HttpError::Aborted, and so does every later one
    // until the owner clears it. With kNoEvents the flag is not consulted and
    // transfers end only on completion, failure, a limit or AbortAllTransfers.
    HttpDownload(std::string baseUrl, DownloadEventSink* sink, int id, unsigned flags,
                 const std::atomic<bool>* abort);
    ~HttpDownload();
    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    void SetLimits(const TransferLimits& limits) { limits_ = limits; }
    const TransferLimits& Limits() const { return limits_; }
    // Told in progress reports as the file's index within the caller's download.
    void SetFileIndex(int index) { fileIndex_ = index; }

    // GET base + name. True only when the transfer completed with status 200-299 and
    // the whole announced body arrived. On false the sink was told Discard().
    bool Get(const std::string& name, ByteSink& out);
    // GET into memory; `out` is replaced, and left empty on failure. A small transfer.
    bool Get(const std::string& name, std::string& out);
    // Into a local file: util::GetToFile (Util/FileDownloadSink.h), which puts files
    // in place as the program does everywhere.
    // A caller whose sink could not keep a body that arrived whole records it here,
    // so that GetError (HttpError::Write) and ErrorText say so.
    void SetWriteFailure(std::string text);
    // HEAD base + name; same success rule. The length is then GetContentLength(). A
    // small transfer.
    bool Head(const std::string& name);

    // Content length announced by the last transfer; negative when none was given.
    double GetContentLength() const { return contentLength_; }
    // HTTP status of the last transfer, successful or not; 0 when no reply came.
    long GetResponseCode() const { return status_; }
    const std::string& GetBaseUrl() const { return baseUrl_; }
    // Why the last transfer failed (HttpError::None after a success) and a one-line
    // text for the log ("HTTP status 404", "timed out", ...). Never holds the body.
    HttpError GetError() const { return error_; }
    const std::string& ErrorText() const { return errorText_; }

private:
    bool Perform(const std::string& name, ByteSink* out, bool head, bool small);

    std::string baseUrl_;
    DownloadEventSink* sink_;
    int id_;
    unsigned flags_;
    const std::atomic<bool>* abort_;
    TransferLimits limits_;
    int fileIndex_ = -1;
    double contentLength_ = -1;
    long status_ = 0;
    HttpError error_ = HttpError::None;
    std::string errorText_;
};

#ifdef KX_TEST_BUILD
namespace test {
// Shortens (or restores, with 0) the small-transfer limit so tests need not wait 20 s.
void SetSmallTransferTimeLimit(long ms);
} // namespace test
#endif

} // namespace http
} // namespace platform
