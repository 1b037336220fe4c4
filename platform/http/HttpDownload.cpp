/*
 * Runs one GET or HEAD at a time over a fresh libcurl easy handle, following redirects by hand so
 * each hop can be checked against the first URL's origin and the redirect cap. The write and
 * progress callbacks share a Transfer record. OnWrite swallows 3xx bodies, opens the ByteSink on
 * the first body byte (checking the announced length against the cap), counts bytes and forwards
 * them. OnProgress polls the abort flag and throttles progress events. After the loop, Perform
 * ranks what the callbacks recorded into one HttpError and text, sends a last progress and the end
 * event, and has the sink Discard on failure.
 */
#include "platform/http/HttpDownload.h"
#include "platform/http/CurlCommon.h"
#include "platform/http/CurlLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace platform {
namespace http {

using detail::Curl;

namespace {

using Clock = std::chrono::steady_clock;
// Smallest gap between two progress events sent from OnProgress, so at most about ten a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

#ifdef KX_TEST_BUILD
// Test builds only: a positive value replaces the small-transfer limit, and 0 brings the constant
// back.
std::atomic<long> g_smallLimitOverrideMs{0};
#endif

long SmallTransferTimeLimitMs() {
#ifdef KX_TEST_BUILD
    if (const long over = g_smallLimitOverrideMs.load(); over > 0)
        return over;
#endif
    return kSmallTransferTimeLimitMs;
}

// State one transfer's callbacks share.
struct Transfer {
    CURL* curl = nullptr;
    ByteSink* out = nullptr;
    DownloadEventSink* events = nullptr;
    const std::atomic<bool>* abort = nullptr;
    // Taken from kProgressEvents. Without it OnProgress passes null to ShouldAbort, so only a
    // global abort can end the transfer.
    bool consultAbort = false;
    bool progressEvents = false;
    int id = 0;
    int fileIndex = -1;
    std::string url;
    // 0 means no cap, as in TransferLimits.
    long long maxBytes = 0;
    // Counts only the bytes of the final reply, since redirect bodies return before they are
    // counted.
    long long received = 0;
    // Stays -1 until BeginSink reads the content length, and stays -1 when the server announced
    // none.
    long long announced = -1;
    bool begun = false;
    bool skipBody = false;  // the body of a redirect reply is not the file
    bool aborted = false;
    bool tooLarge = false;
    bool sinkRefused = false;
    Clock::time_point start;
    Clock::time_point lastReport;
    bool reportedAny = false;
    // Starts at -1 so the first report is never taken for a repeat of the last one.
    double lastDone = -1;

    // Rate is the average since start: 5,000,000 bytes after 2 s gives 2,500,000 B/s, and with a
    // total of 10,000,000 the rest takes 2 s. A total of zero or less is sent as 0 and leaves
    // secondsLeft at 0.
    void Report(double total, double done) {
        DownloadProgress p;
        p.id = id;
        p.url = url;
        p.totalBytes = total > 0 ? total : 0;
        p.doneBytes = done;
        p.fileIndex = fileIndex;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        if (secs > 0 && done > 0) {
            p.bytesPerSecond = done / secs;
            if (total > done)
                p.secondsLeft = (total - done) / p.bytesPerSecond;
        }
        events->OnProgress(p);
        lastReport = Clock::now();
        reportedAny = true;
        lastDone = done;
    }
};

long StatusOf(CURL* curl) {
    // Starts at 0, which is what callers see when no reply was read.
    long status = 0;
    Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Runs once per request, on the first body byte of a non-redirect reply, or from Perform for an
// empty body. Announced 2,000 with maxBytes 1,000 sets tooLarge. A false return makes OnWrite
// return 0, which libcurl treats as a write error, ending the transfer.
bool BeginSink(Transfer& t) {
    t.begun = true;
    curl_off_t length = -1;
    Curl().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.announced = length;
    if (t.maxBytes > 0 && length > t.maxBytes) {
        t.tooLarge = true;
        return false;
    }
    if (t.out && !t.out->Begin(length)) {
        t.sinkRefused = true;
        return false;
    }
    return true;
}

// Says which bound a body broke: its announced length, or the bytes it went on with.
std::string TooLargeText(long long announced, long long received, long long maxBytes) {
    const std::string allowed = std::to_string(maxBytes);
    // Announced 2,000 with cap 1,000 gives the first text. Nothing announced (-1) with 1,500
    // received gives the last.
    if (announced > maxBytes)
        return "announced " + std::to_string(announced) + " bytes, more than the " + allowed + " allowed";
    if (received <= maxBytes)  // refused on its announcement, whose length was not kept
        return "announced more than the " + allowed + " bytes allowed";
    return "sent more than the " + allowed + " bytes allowed";
}

// Returning 0 instead of n ends the transfer with a libcurl write error. The flag set just before
// tells Perform which cause it was.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.skipBody)
        return n;
    if (!t.begun) {
        const long status = StatusOf(t.curl);
        // A redirect body is swallowed whole without opening the sink, so the sink only ever sees
        // the final reply.
        if (status >= 300 && status < 400) {
            t.skipBody = true;
            return n;
        }
        if (!BeginSink(t))
            return 0;
    }
    t.received += static_cast<long long>(n);
    // Checked after adding, so a body that grows past the cap without a truthful announcement
    // fails on the chunk that crosses it: with cap 1,000, chunks of 900 then 200 fail at 1,100.
    if (t.maxBytes > 0 && t.received > t.maxBytes) {
        t.tooLarge = true;
        return 0;
    }
    if (t.out && !t.out->Write(data, n)) {
        t.sinkRefused = true;
        return 0;
    }
    return n;
}

// A non-zero return makes libcurl abort the transfer. An event goes out only when bytes moved
// since the last one, the interval has passed, and no redirect body is being skipped.
int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
    Transfer& t = *static_cast<Transfer*>(user);
    if (detail::ShouldAbort(t.consultAbort ? t.abort : nullptr)) {
        t.aborted = true;
        return 1;
    }
    if (t.progressEvents && t.events && !t.skipBody &&
        dlNow > 0 && dlNow != t.lastDone && Clock::now() - t.lastReport >= kProgressInterval)
        t.Report(static_cast<double>(dlTotal), static_cast<double>(dlNow));
    return 0;
}

} // namespace

long long BodyCap(long long announcedLength) {
    // 5,000 gives 5,000; 0, -1 or anything at or above kMaxBodyBytes gives kMaxBodyBytes.
    return announcedLength > 0 && announcedLength < kMaxBodyBytes ? announcedLength : kMaxBodyBytes;
}

bool StringSink::Begin(long long announcedLength) {
    // Cleared so bytes from an earlier use never stay in front of this body. The reserve only
    // sizes the string ahead of time.
    target_.clear();
    if (announcedLength > 0)
        target_.reserve(static_cast<std::size_t>(announcedLength));
    return true;
}

bool StringSink::Write(const char* data, std::size_t length) {
    target_.append(data, length);
    return true;
}

HttpDownload::HttpDownload(std::string baseUrl, DownloadEventSink* sink, int id, unsigned flags,
                           const std::atomic<bool>* abort)
    : baseUrl_(std::move(baseUrl)), sink_(sink), id_(id), flags_(flags), abort_(abort) {
    detail::EnsureCurlGlobal();
}

HttpDownload::~HttpDownload() = default;

bool HttpDownload::Get(const std::string& name, ByteSink& out) { return Perform(name, &out, false, false); }

bool HttpDownload::Get(const std::string& name, std::string& out) {
    StringSink sink(out);
    // Cleared before the transfer too, so `out` is empty even when the sink's Begin is never
    // reached.
    out.clear();
    return Perform(name, &sink, false, true);
}

void HttpDownload::SetWriteFailure(std::string text) {
    // Only sets the error fields; the next request resets them when it starts.
    error_ = HttpError::Write;
    errorText_ = std::move(text);
}

long TotalTimeLimitMs(const TransferLimits& limits, bool small) {
    // Small with totalTimeoutMs 0 or 60000 gives 20000, and small with 5000 keeps 5000. Otherwise
    // the limits' own value is used, with 0 meaning none.
    if (small && (limits.totalTimeoutMs <= 0 || limits.totalTimeoutMs > SmallTransferTimeLimitMs()))
        return SmallTransferTimeLimitMs();
    return limits.totalTimeoutMs;
}

bool HttpDownload::Head(const std::string& name) { return Perform(name, nullptr, true, true); }

bool HttpDownload::Perform(const std::string& name, ByteSink* out, bool head, bool small) {
    // Every per-request result is reset first, so the getters describe this request alone.
    status_ = 0;
    contentLength_ = -1;
    error_ = HttpError::None;
    errorText_.clear();
    const long totalTimeoutMs = TotalTimeLimitMs(limits_, small);

    // A fresh handle, and so a fresh connection, for every request: a server that sent
    // more than it announced leaves junk on its connection that would otherwise be read
    // as the start of the next reply.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(Curl().easy_init(), Curl().easy_cleanup);
    if (!curl) {
        error_ = HttpError::Transport;
        errorText_ = "cannot start a transfer";
        return false;
    }
    const std::string firstUrl = baseUrl_ + name;
    // Fixed from the first URL; every redirect target must have this same origin.
    const std::string origin = detail::OriginOf(firstUrl);
    std::string url = firstUrl;

    Transfer t;
    t.curl = curl.get();
    t.out = out;
    t.events = sink_;
    t.abort = abort_;
    t.consultAbort = (flags_ & kProgressEvents) != 0;
    t.progressEvents = (flags_ & kProgressEvents) != 0;
    t.id = id_;
    t.fileIndex = fileIndex_;
    // Progress events keep the first URL, while OnEnd is given the URL of the last hop.
    t.url = url;
    t.maxBytes = limits_.maxBytes;
    t.start = t.lastReport = Clock::now();
    // Moving lastReport back by one interval lets the very first progress step report.
    t.lastReport -= kProgressInterval;

    const bool beginEnd = sink_ && (flags_ & kBeginEndEvents);
    if (beginEnd)
        sink_->OnBegin(id_, url);

    // A transfer that must end already sends nothing.
    t.aborted = detail::ShouldAbort(t.consultAbort ? t.abort : nullptr);
    CURLcode rc = CURLE_OK;
    long redirects = 0;
    while (!t.aborted) {
        CURL* c = curl.get();
        // Each pass is one hop on the same handle. easy_reset wipes the previous hop's options, so
        // all of them, callbacks included, are set again.
        Curl().easy_reset(c);
        detail::ApplyCommonOptions(c);
        Curl().easy_setopt(c, CURLOPT_URL, url.c_str());
        Curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
        Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
        // With lowSpeedSeconds 0, libcurl's low-speed check stays off.
        if (limits_.lowSpeedSeconds > 0) {
            Curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytes);
            Curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
        }
        if (totalTimeoutMs > 0) {
            // One limit for the whole request, redirects included.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                t.start + std::chrono::milliseconds(totalTimeoutMs) - Clock::now());
            // Kept at 1 ms or more: a deadline already passed must not become 0, which libcurl
            // reads as no timeout.
            Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
        }
        // A HEAD has no body: the length it announces is for its caller to judge.
        if (limits_.maxBytes > 0 && !head)
            Curl().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
        // A status of 400 or more then ends the transfer as CURLE_HTTP_RETURNED_ERROR, which is
        // mapped back to HttpStatus below.
        Curl().easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        if (head)
            Curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
        Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
        Curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
        Curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        Curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);

        // Reset per hop, so a skipped redirect body does not hide the next reply's body.
        t.skipBody = false;
        rc = Curl().easy_perform(c);
        // Only a completed 3xx reply goes on to the redirect checks. An error, a success or any
        // other status ends the loop.
        status_ = StatusOf(c);
        if (rc != CURLE_OK || status_ < 300 || status_ >= 400)
            break;
        // A redirect is followed only within the same scheme, host and port.
        char* location = nullptr;
        // libcurl works out the target without following it. The text belongs to the handle, so it
        // is copied before the next reset.
        Curl().easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        const std::string next = location ? location : "";
        if (next.empty())
            break;  // a 3xx without a place to go: a failure by status
        // With maxRedirects 5 the sixth redirect is refused; with 0 the first one is.
        if (redirects >= limits_.maxRedirects || detail::OriginOf(next) != origin) {
            error_ = HttpError::Redirect;
            errorText_ = redirects >= limits_.maxRedirects ? "too many redirects"
                                                           : "redirect to another server refused";
            break;
        }
        ++redirects;
        url = next;
    }

    // Picks one cause in order: abort, size, sink refusal, libcurl error, status, then a short
    // body. A Redirect error set in the loop skips this ranking.
    if (error_ == HttpError::None) {
        curl_off_t length = -1;
        Curl().easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        contentLength_ = static_cast<double>(length);
        if (t.aborted) {
            error_ = HttpError::Aborted;
        } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            error_ = HttpError::TooLarge;
        } else if (t.sinkRefused) {
            error_ = HttpError::Write;
        } else if (rc != CURLE_OK) {
            error_ = detail::ErrorFromCurl(rc);
            if (rc == CURLE_HTTP_RETURNED_ERROR)
                error_ = HttpError::HttpStatus;
        } else if (status_ < 200 || status_ >= 300) {
            error_ = HttpError::HttpStatus;
        } else if (!head && t.announced >= 0 && t.received != t.announced) {
            error_ = HttpError::Truncated;
        }
        if (error_ == HttpError::HttpStatus)
            errorText_ = "HTTP status " + std::to_string(status_);
        else if (error_ == HttpError::TooLarge)
            errorText_ = TooLargeText(t.announced >= 0 ? t.announced : static_cast<long long>(length), t.received,
                                      t.maxBytes);
        else if (error_ != HttpError::None) {
            errorText_ = HttpErrorName(error_);
            // libcurl's own text is added only when libcurl caused the failure, not when a
            // callback forced the end.
            if (rc != CURLE_OK && !t.aborted && !t.tooLarge && !t.sinkRefused)
                errorText_ += std::string(" (") + Curl().easy_strerror(rc) + ")";
        }
    }
    // A successful GET with an empty body never reached OnWrite, so the sink is opened here. A cap
    // or a refused Begin still fails the request.
    if (error_ == HttpError::None && !head && out && !t.begun && !BeginSink(t))
        error_ = t.tooLarge ? HttpError::TooLarge : HttpError::Write;
    if (error_ != HttpError::None && errorText_.empty())
        errorText_ = HttpErrorName(error_);

    const bool ok = error_ == HttpError::None;
    // Final event, unless the last throttled one already showed this count. The total falls back
    // to the bytes received when none was announced.
    if (ok && t.progressEvents && sink_ && t.received > 0 && t.lastDone != static_cast<double>(t.received))
        t.Report(static_cast<double>(t.announced > 0 ? t.announced : t.received),
                 static_cast<double>(t.received));
    // Lets the sink drop whatever partial body it was given.
    if (!ok && out)
        out->Discard();
    if (beginEnd)
        sink_->OnEnd(id_, url, status_, ok);
    return ok;
}

#ifdef KX_TEST_BUILD
namespace test {
// Test builds only.
void SetSmallTransferTimeLimit(long ms) { g_smallLimitOverrideMs = ms; }
} // namespace test
#endif

} // namespace http
} // namespace platform
