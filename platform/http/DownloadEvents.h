#pragma once
// What a download reports while it runs, to an interface the shell implements with
// its window events (ids 6000 for file downloads, 6001 for size queries).
#include <string>

namespace platform {
namespace http {

struct DownloadProgress {
    int id = 0;
    std::string url;
    double totalBytes = 0;      // the current file's announced length; 0 when unknown
    double doneBytes = 0;
    double bytesPerSecond = 0;  // 0 when not yet known
    double secondsLeft = 0;     // 0 when unknown
    int fileIndex = -1;         // the caller's file index, -1 when not told
};

// Called on the download's own thread; an implementation posts and returns at once.
// Progress comes at most about ten times a second, plus once at the end of a
// transfer that moved bytes.
class DownloadEventSink {
public:
    virtual ~DownloadEventSink() = default;
    virtual void OnBegin(int id, const std::string& url) = 0;
    virtual void OnProgress(const DownloadProgress& progress) = 0;
    // `status` is the HTTP status (0 when no reply came); `ok` the transfer's result.
    virtual void OnEnd(int id, const std::string& url, long status, bool ok) = 0;
};

} // namespace http
} // namespace platform
