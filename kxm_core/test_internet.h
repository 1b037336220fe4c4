#pragma once
// Whether the static download host answers: the sizes of both "version_win.txt" and
// "version_mac.txt" under the base URL can be read. `abort`, when given, ends the probe
// at once (the program is closing).
#include "platform/http/DownloadEvents.h"

#include <atomic>
#include <string>

namespace oneclick {

bool test_internet(platform::http::DownloadEventSink* sink, const std::string& baseUrl,
                   const std::atomic<bool>* abort = nullptr);

} // namespace oneclick
