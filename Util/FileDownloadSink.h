#pragma once
// A download's body put in place as a file the way every file is (Util/PartFile.h):
// written into a part file beside it, synced, and renamed over the file only once the
// transfer succeeded, private to the user.
//
//   util::GetToFile(download, "1.5.0.0/kx-app.img", "/path/kx-app.img");
#include "Util/PartFile.h"
#include "platform/http/ByteSink.h"
#include "platform/http/HttpDownload.h"

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace util {

class FileDownloadSink : public platform::http::ByteSink {
public:
    explicit FileDownloadSink(const std::string& path);

    bool Begin(long long announcedLength) override;  // a new part file; an earlier one goes
    bool Write(const char* data, std::size_t length) override;
    void Discard() override;  // the part file goes
    // After a transfer that succeeded: the body takes the file's name. False, with errno,
    // when it could not.
    bool Place();

private:
    bool Drain();

    std::string folder_;
    std::string name_;
    std::unique_ptr<PartFile> part_;
    std::vector<char> pending_;  // the transfer's small pieces, written in large ones
};

// GET `name` into the file at `path`, whole or not at all. On failure `path` is removed
// as well, so that no older or partial file can be taken for the one asked for.
inline bool GetToFile(platform::http::HttpDownload& download, const std::string& name, const std::string& path) {
    FileDownloadSink sink(path);
    bool ok = download.Get(name, sink);
    if (ok && !sink.Place()) {
        download.SetWriteFailure("cannot put the file in place: " + path);
        ok = false;
    }
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

} // namespace util
