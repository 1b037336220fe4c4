#pragma once
// What every transfer of this layer sets on its libcurl handle; internal to the layer.
#include "platform/http/HttpError.h"

#include <curl/curl.h>

#include <string>

namespace platform {
namespace http {
namespace detail {

// libcurl's global set-up, done once before the first handle (thread-safe).
void EnsureCurlGlobal();
// http and https only, TLS verified against the trusted store, no signals (worker
// threads), no redirects. Proxies set in the environment are used, as libcurl does.
void ApplyCommonOptions(CURL* curl);
// Maps a libcurl result to the layer's error kinds.
HttpError ErrorFromCurl(CURLcode code);
// "scheme://host:port" of a URL, lower-cased; empty when it cannot be parsed.
std::string OriginOf(const std::string& url);

} // namespace detail
} // namespace http
} // namespace platform
