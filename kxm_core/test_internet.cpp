#include "kxm_core/test_internet.h"

#include "platform/http/HttpDownload.h"

namespace oneclick {

bool test_internet(platform::http::DownloadEventSink* sink, const std::string& baseUrl) {
    platform::http::HttpDownload probe(baseUrl, sink, 0, platform::http::kNoEvents, nullptr);
    for (const char* name : {"version_win.txt", "version_mac.txt"})
        if (!probe.Head(name) || probe.GetContentLength() < 0)
            return false;
    return true;
}

} // namespace oneclick
