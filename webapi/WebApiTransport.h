#pragma once
// The bottom layer of the web API client: the two base URLs, the request time-out,
// and one JSON request (GET, PATCH, POST, multipart POST) over the HTTP layer.
// Synchronous on the caller's thread; posts no events and logs nothing.
//
// Every request goes to base + "/" + path with the base's trailing slashes dropped
// (a user-typed "https://host/" gives "https://host/api/v1/..."). TLS is verified
// whatever the case of the scheme; redirects are not followed (a 3xx is a reply like
// any other); only http and https are spoken.
#include "platform/http/HttpRequest.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace webapi {

using Header = platform::http::HeaderMap;
using ErrorCode = platform::http::HttpError;
using FormPart = platform::http::FormPart;

struct Error {
    ErrorCode code = ErrorCode::None;
    std::string message;
    // True when no HTTP reply arrived (a transport error).
    explicit operator bool() const { return code != ErrorCode::None; }
};

struct Response {
    long status_code = 0;  // 0 when no HTTP reply arrived
    std::string text;      // the reply body
    Error error;
    Header header;
};

// "https://" + the web API host: no path, no trailing slash.
std::string default_base_url();
// The alternate base, copied under its lock; empty when there is none.
std::string alternate_base_url();
// Stores the alternate base (empty: none). Safe from any thread.
void set_alternate_base_url(const std::string& url);
// Total time of one request, connection included.
std::chrono::milliseconds request_timeout();
// The most bytes a reply may have; a longer one is no reply (a transport error). The
// documents are a few kilobytes, and the JSON reader takes some fifty times a text's
// size in memory.
constexpr long long kMaxReplyBytes = 1 << 20;

// "Content-Type: application/json", plus "Authorization: Bearer <token>" when the
// token is not empty.
Header make_headers(const std::string& token);
// base + "/" + path with the base's trailing slashes dropped.
std::string join_url(const std::string& base, const std::string& path);

// GET, no headers of its own.
Response http_get(const std::string& base, const std::string& path);
// PATCH with the JSON headers and no token.
Response http_patch(const std::string& base, const std::string& path, const std::string& body);
// POST with the JSON headers for the token.
Response http_post(const std::string& base, const std::string& path, const std::string& body,
                   const std::string& token);
// POST of a multipart/form-data body (libcurl sets its Content-Type and boundary),
// with "Authorization: Bearer <token>" when the token is not empty. File parts pull
// their bytes through their read callback while the request runs.
Response http_post_multipart(const std::string& base, const std::string& path,
                             const std::vector<FormPart>& parts, const std::string& token);

// Sends with the alternate base first when one is set; the default base is asked
// only when the alternate gave no HTTP reply at all. Any status from the alternate,
// 404 and 500 included, is final.
Response send_to_alternate_then_default(const std::function<Response(const std::string& base)>& send);
// PATCH of a document that needs no device token, routed as above.
Response send_unauthenticated(const std::string& path, const std::string& body);

#ifdef KX_TEST_BUILD
namespace test {
// Shortens (or restores, with 0) the request time-out so tests need not wait 10 s.
void SetRequestTimeout(std::chrono::milliseconds timeout);
} // namespace test
#endif

} // namespace webapi
