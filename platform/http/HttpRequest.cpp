/*
 * Performs one general HTTP request on a new easy handle and returns the status, body and headers
 * in an HttpResponse, or an error with no reply data. A thread-local pointer, set and restored by
 * CancelRequestsOnThisThread, names the cancel flag that every Perform on that thread checks, both
 * before starting and at each libcurl progress step. Bodies go into a Reply that enforces the size
 * cap. Headers are parsed into a case-insensitive map that is cleared at each new status line.
 * Multipart parts either pass inline text or stream through read and seek callbacks over a
 * FormSource cursor.
 */
#include "platform/http/HttpRequest.h"
#include "platform/http/CurlCommon.h"
#include "platform/http/CurlLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace platform {
namespace http {

using detail::Curl;

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    // Compares characters after tolower, so "Content-Type" and "content-type" are one key. When
    // one string is a prefix of the other, the shorter sorts first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

namespace {

// The innermost cancel flag of this thread; null means only the global abort applies.
thread_local const std::atomic<bool>* t_cancel = nullptr;

// Set in place of the common progress step, so it calls ShouldAbort itself with the thread's flag.
int OnRequestProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return detail::ShouldAbort(static_cast<const std::atomic<bool>*>(cancel)) ? 1 : 0;
}

struct Reply {
    std::string body;
    HeaderMap headers;
    long long maxBytes = 0;
    bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Reply& r = *static_cast<Reply*>(user);
    const size_t n = size * count;
    // The chunk that would cross the cap is refused before appending, so the body never exceeds
    // maxBytes: with cap 100 and 90 bytes held, a 20-byte chunk fails.
    if (r.maxBytes > 0 && static_cast<long long>(r.body.size() + n) > r.maxBytes) {
        r.tooLarge = true;
        return 0;
    }
    r.body.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Reply& r = *static_cast<Reply*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        r.headers.clear();  // a new reply (after 100 Continue) starts afresh
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    auto trim = [](std::string s) {
        const char* ws = " \t\r\n";
        const auto b = s.find_first_not_of(ws);
        if (b == std::string::npos)
            return std::string();
        return s.substr(b, s.find_last_not_of(ws) - b + 1);
    };
    // A repeated name keeps its last value. Lines without a colon, such as the blank line that
    // ends the block, were skipped above.
    r.headers[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    return n;
}

struct FormSource {
    const FormPart* part;
    std::size_t offset = 0;
};

size_t OnFormRead(char* buffer, size_t size, size_t count, void* user) {
    FormSource& s = *static_cast<FormSource*>(user);
    // Never asks for more than is left of the part: size 10, offset 8 and a 1 KB buffer ask for 2.
    // A reader that returns 0 early, or more than asked, aborts the upload.
    const std::size_t want = std::min(size * count, s.part->size - s.offset);
    if (want == 0)
        return 0;
    const std::size_t got = s.part->read(buffer, want, s.offset);
    if (got == 0 || got > want)
        return CURL_READFUNC_ABORT;
    s.offset += got;
    return got;
}

int OnFormSeek(void* user, curl_off_t offset, int origin) {
    FormSource& s = *static_cast<FormSource*>(user);
    // Lets libcurl rewind a part. Other origins and offsets outside the part are refused.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > s.part->size)
        return CURL_SEEKFUNC_CANTSEEK;
    s.offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

} // namespace

// Saves the outer flag so guards nest; the destructor puts it back.
CancelRequestsOnThisThread::CancelRequestsOnThisThread(const std::atomic<bool>* cancel) : outer_(t_cancel) {
    t_cancel = cancel;
}

CancelRequestsOnThisThread::~CancelRequestsOnThisThread() { t_cancel = outer_; }

HttpResponse Perform(const HttpRequest& request) {
    HttpResponse response;
    const std::atomic<bool>* cancel = t_cancel;
    if (detail::ShouldAbort(cancel)) {
        response.error = HttpError::Aborted;
        response.errorText = HttpErrorName(response.error);
        return response;
    }
    detail::EnsureCurlGlobal();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(Curl().easy_init(), Curl().easy_cleanup);
    if (!curl) {
        response.error = HttpError::Transport;
        response.errorText = "cannot start a request";
        return response;
    }
    CURL* c = curl.get();
    detail::ApplyCommonOptions(c);
    // The common progress step, and the thread's Cancel besides.
    Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnRequestProgress);
    Curl().easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    Curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());

    const std::string& m = request.method;
    // A body is sent for POST, PATCH and PUT even when empty, and for any method when one is
    // given.
    const bool sendsBody = !request.body.empty() || m == "POST" || m == "PATCH" || m == "PUT";
    std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, Curl().mime_free);
    std::vector<FormSource> sources;
    // Reserved ahead so push_back never reallocates, since libcurl keeps &sources.back() as each
    // part's callback pointer.
    sources.reserve(request.form.size());
    if (!request.form.empty()) {
        mime.reset(Curl().mime_init(c));
        for (const FormPart& part : request.form) {
            curl_mimepart* p = Curl().mime_addpart(mime.get());
            Curl().mime_name(p, part.name.c_str());
            // A part with a read function streams its declared size; any other part sends its
            // text.
            if (part.read) {
                sources.push_back(FormSource{&part});
                Curl().mime_data_cb(p, static_cast<curl_off_t>(part.size), OnFormRead, OnFormSeek,
                                  nullptr, &sources.back());
            } else {
                Curl().mime_data(p, part.text.data(), part.text.size());
            }
            if (!part.filename.empty())
                Curl().mime_filename(p, part.filename.c_str());
        }
        Curl().easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (sendsBody) {
        Curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    // POST follows from the body options and GET is libcurl's default, so only other methods are
    // named outright. HTTPGET marks a plain GET that sends nothing.
    if (m != "GET" && m != "POST")
        Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    else if (m == "GET" && !sendsBody && request.form.empty())
        Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);

    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, Curl().slist_free_all);
    curl_slist* list = nullptr;
    for (const auto& h : request.headers)
        list = Curl().slist_append(list, (h.first + ": " + h.second).c_str());
    // Large bodies would otherwise wait for a "100 Continue" the server may never send.
    list = Curl().slist_append(list, "Expect:");
    // Held by the guard until Perform returns, because libcurl reads the list during the transfer.
    headers.reset(list);
    Curl().easy_setopt(c, CURLOPT_HTTPHEADER, list);

    Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    // With a low-speed limit there is no overall timeout; without one, timeoutMs bounds the whole
    // request.
    if (request.lowSpeedBytes > 0 && request.lowSpeedSeconds > 0) {
        Curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
        Curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    } else {
        Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    }

    Reply reply;
    reply.maxBytes = request.maxReplyBytes;
    Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    Curl().easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    Curl().easy_setopt(c, CURLOPT_HEADERDATA, &reply);

    const CURLcode rc = Curl().easy_perform(c);
    if (rc != CURLE_OK) {
        // No half-received reply is ever acted on: no status, no text.
        response.error = reply.tooLarge ? HttpError::TooLarge : detail::ErrorFromCurl(rc);
        response.errorText = std::string(HttpErrorName(response.error)) + " (" + Curl().easy_strerror(rc) + ")";
        return response;
    }
    // Read only after a complete transfer; the status is returned as it came, for the caller to
    // judge.
    Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status_code);
    response.text = std::move(reply.body);
    response.headers = std::move(reply.headers);
    return response;
}

} // namespace http
} // namespace platform
