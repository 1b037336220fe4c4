#pragma once
// The libcurl functions this layer calls, looked up the first time a transfer needs
// them rather than when the program starts: libcurl brings some thirty libraries of
// its own, which would otherwise be loaded before the main window can show. Internal
// to the layer.
#include <curl/curl.h>

namespace platform {
namespace http {
namespace detail {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_mime_init) mime_init;
    decltype(&curl_mime_addpart) mime_addpart;
    decltype(&curl_mime_name) mime_name;
    decltype(&curl_mime_filename) mime_filename;
    decltype(&curl_mime_data) mime_data;
    decltype(&curl_mime_data_cb) mime_data_cb;
    decltype(&curl_mime_free) mime_free;
};

// Loaded once (thread-safe). Where libcurl cannot be loaded, every function fails as
// libcurl's own do without a handle: no handle is made, so no transfer starts.
const CurlLibrary& Curl();

} // namespace detail
} // namespace http
} // namespace platform
