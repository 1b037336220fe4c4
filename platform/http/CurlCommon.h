#pragma once
// What every transfer of this layer sets on its libcurl handle; internal to the layer.
#include "platform/http/HttpError.h"

#include <curl/curl.h>

#include <atomic>
#include <string>

namespace platform {
namespace http {
namespace detail {

// libcurl's global set-up, done once before the first handle (thread-safe).
void EnsureCurlGlobal();
// http and https only, TLS verified against the trusted store, no signals (worker
// threads), no redirects, and a progress step that ends the transfer once all
// transfers are aborted (a layer with a progress step of its own calls
// ShouldAbort from it). Proxies set in the environment are used, as libcurl does.
void ApplyCommonOptions(CURL* curl);
// Whether a transfer must end now: all transfers are aborted, or `flag` is given and set.
bool ShouldAbort(const std::atomic<bool>* flag = nullptr);
// Maps a libcurl result to the layer's error kinds.
HttpError ErrorFromCurl(CURLcode code);
// "scheme://host:port" of a URL, lower-cased; empty when it cannot be parsed.
std::string OriginOf(const std::string& url);

} // namespace detail
} // namespace http
} // namespace platform
