/*
 * Loads the libcurl entry points the layer uses from the shared library at first use, and keeps
 * them in one table that Curl() hands out for the rest of the run. Load opens the library and
 * looks up each symbol by name. If the library cannot be opened, or any one symbol is absent, the
 * whole table is replaced by Missing(), whose functions fail or do nothing. Real and failing
 * entries are therefore never mixed. Curl() builds the table once through a function-local static,
 * so concurrent first calls share one load.
 */
#include "platform/http/CurlLibrary.h"

#include <dlfcn.h>

#include <type_traits>

namespace platform {
namespace http {
namespace detail {
namespace {

// Stand-ins where the library is missing: nothing can be made, so nothing else is
// ever called with a handle.
CURLcode NoEasyOption(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode NoEasyInfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }

CurlLibrary Missing() {
    // Each entry returns libcurl's init-failure or bad-handle code, a null pointer or nothing.
    // Because easy_init yields null, callers stop before any other entry is used with a handle.
    CurlLibrary l{};
    l.global_init = [](long) { return CURLE_FAILED_INIT; };
    l.easy_init = []() -> CURL* { return nullptr; };
    l.easy_setopt = NoEasyOption;
    l.easy_getinfo = NoEasyInfo;
    l.easy_perform = [](CURL*) { return CURLE_FAILED_INIT; };
    l.easy_reset = [](CURL*) {};
    l.easy_cleanup = [](CURL*) {};
    l.easy_strerror = [](CURLcode) { return "libcurl could not be loaded"; };
    l.slist_append = [](curl_slist*, const char*) -> curl_slist* { return nullptr; };
    l.slist_free_all = [](curl_slist*) {};
    l.url = []() -> CURLU* { return nullptr; };
    l.url_set = [](CURLU*, CURLUPart, const char*, unsigned int) { return CURLUE_BAD_HANDLE; };
    l.url_get = [](CURLU*, CURLUPart, char**, unsigned int) { return CURLUE_BAD_HANDLE; };
    l.url_cleanup = [](CURLU*) {};
    l.free = [](void*) {};
    l.mime_init = [](CURL*) -> curl_mime* { return nullptr; };
    l.mime_addpart = [](curl_mime*) -> curl_mimepart* { return nullptr; };
    l.mime_name = [](curl_mimepart*, const char*) { return CURLE_FAILED_INIT; };
    l.mime_filename = [](curl_mimepart*, const char*) { return CURLE_FAILED_INIT; };
    l.mime_data = [](curl_mimepart*, const char*, size_t) { return CURLE_FAILED_INIT; };
    l.mime_data_cb = [](curl_mimepart*, curl_off_t, curl_read_callback, curl_seek_callback, curl_free_callback,
                        void*) { return CURLE_FAILED_INIT; };
    l.mime_free = [](curl_mime*) {};
    return l;
}

CurlLibrary Load() {
    // The library stays loaded for the rest of the program.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return Missing();
    CurlLibrary l{};
    bool all = true;
    // Casts the dlsym result to the member's own function-pointer type. A single null lookup
    // clears `all`, and the remaining lookups still run.
    auto find = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        all = all && fn != nullptr;
    };
    find(l.global_init, "curl_global_init");
    find(l.easy_init, "curl_easy_init");
    find(l.easy_setopt, "curl_easy_setopt");
    find(l.easy_getinfo, "curl_easy_getinfo");
    find(l.easy_perform, "curl_easy_perform");
    find(l.easy_reset, "curl_easy_reset");
    find(l.easy_cleanup, "curl_easy_cleanup");
    find(l.easy_strerror, "curl_easy_strerror");
    find(l.slist_append, "curl_slist_append");
    find(l.slist_free_all, "curl_slist_free_all");
    find(l.url, "curl_url");
    find(l.url_set, "curl_url_set");
    find(l.url_get, "curl_url_get");
    find(l.url_cleanup, "curl_url_cleanup");
    find(l.free, "curl_free");
    find(l.mime_init, "curl_mime_init");
    find(l.mime_addpart, "curl_mime_addpart");
    find(l.mime_name, "curl_mime_name");
    find(l.mime_filename, "curl_mime_filename");
    find(l.mime_data, "curl_mime_data");
    find(l.mime_data_cb, "curl_mime_data_cb");
    find(l.mime_free, "curl_mime_free");
    // All or nothing: a partly filled table would leave null pointers to be called later, so one
    // absent symbol gives the failing table instead.
    return all ? l : Missing();
}

} // namespace

const CurlLibrary& Curl() {
    // Built once, even when threads race on the first call, as a function-local static is.
    static const CurlLibrary library = Load();
    return library;
}

} // namespace detail
} // namespace http
} // namespace platform
