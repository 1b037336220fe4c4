#include "kxm_core/test_internet.h"

#include "platform/http/HttpDownload.h"

namespace oneclick {

bool test_internet(platform::http::DownloadEventSink* sink, const std::string& baseUrl,
                   const std::atomic<bool>* abort) {
    // Size queries move no body, so the progress step shows nothing; it reads the flag.
    platform::http::HttpDownload probe(baseUrl, sink, 0, platform::http::kProgressEvents, abort);
    for (const char* name : {"version_win.txt", "version_mac.txt"})
        if (!probe.Head(name) || probe.GetContentLength() < 0)
            return false;
    return true;
}

} // namespace oneclick
