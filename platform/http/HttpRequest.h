#pragma once
// One HTTP request with a small body and a small reply (the web API's JSON traffic):
// the thin session layer over libcurl that the web API client talks through. TLS is
// always verified; only http and https are spoken; redirects are not followed (a 3xx
// is returned as it is).
#include "platform/http/HttpError.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace http {

// Header names compare without regard to case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// One part of a multipart/form-data body: a text field, or a file part whose bytes
// are pulled through `read` (no copy of them is made here).
struct FormPart {
    std::string name;
    std::string text;  // a text part when `read` is empty
    std::string filename;
    std::size_t size = 0;
    // Fills up to `length` bytes at `target` from `offset`; returns the count written.
    std::function<std::size_t(char* target, std::size_t length, std::size_t offset)> read;
};

struct HttpResponse {
    long status_code = 0;  // 0 when no HTTP reply arrived
    std::string text;      // the reply body
    HttpError error = HttpError::None;  // anything else: no usable reply (status 0)
    std::string errorText;
    HeaderMap headers;  // reply headers (the last value of a repeated name)
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PATCH, PUT, DELETE
    std::string url;
    HeaderMap headers;
    std::string body;            // sent when not empty or for POST, PATCH and PUT
    std::vector<FormPart> form;  // when not empty: a multipart body instead of `body`
    long timeoutMs = 10000;      // the whole request, connection included
    long connectTimeoutMs = 10000;
    // When above 0, replaces the total time-out by a low-speed limit (a slow but
    // moving upload is not cut off): fewer than lowSpeedBytes a second for
    // lowSpeedSeconds ends the request.
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;
    long long maxReplyBytes = 16 * 1024 * 1024;  // a larger reply fails as TooLarge
};

// Performs the request on the calling thread. Any failure below HTTP (resolution,
// connection, TLS, time-out, a cut reply, AbortAllTransfers, the thread's Cancel) gives
// status 0, an empty text and an error.
HttpResponse Perform(const HttpRequest& request);

// A worker's Cancel reaches every request it performs, however deep in the layers above
// it is made: while one lives, each request of this thread ends at its next progress
// step (within about a second) once `cancel` reads true, and one begun after that fails
// at once, both as Aborted. The flag is read, never written, and must outlive the
// scope. Scopes nest; the innermost counts.
class CancelRequestsOnThisThread {
public:
    explicit CancelRequestsOnThisThread(const std::atomic<bool>* cancel);
    ~CancelRequestsOnThisThread();
    CancelRequestsOnThisThread(const CancelRequestsOnThisThread&) = delete;
    CancelRequestsOnThisThread& operator=(const CancelRequestsOnThisThread&) = delete;

private:
    const std::atomic<bool>* outer_;
};

} // namespace http
} // namespace platform
