#pragma once
// Whether the static download host answers: the sizes of both "version_win.txt" and
// "version_mac.txt" under the base URL can be read.
#include "platform/http/DownloadEvents.h"

#include <string>

namespace oneclick {

bool test_internet(platform::http::DownloadEventSink* sink, const std::string& baseUrl);

} // namespace oneclick
