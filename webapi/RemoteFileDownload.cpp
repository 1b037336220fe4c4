#include "webapi/RemoteFileDownload.h"

#include "Util/Md5.h"
#include "Util/Security/SecureBufferSink.h"
#include "platform/http/HttpDownload.h"

#include <cctype>

namespace webapi {

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool download_remote_file(const RemoteFile& file, Util::Security::SecureBuffer& out,
                          const std::atomic<bool>* cancel, std::string& error) {
    out.Clear();
    error.clear();
    if (file.md5.size() != 32) {
        error = file.filename + ": no digest listed";
        return false;
    }
    if (file.size < 0) {
        error = file.filename + ": negative size listed";
        return false;
    }
    namespace http = platform::http;
    http::HttpDownload download(file.url, nullptr, http::kFileDownloadEventId,
                                cancel ? http::kProgressEvents : http::kNoEvents, cancel);
    http::TransferLimits limits;
    if (file.size > 0)
        limits.maxBytes = file.size;
    download.SetLimits(limits);
    Util::Security::SecureBufferSink sink(out);
    if (!download.Get(std::string(), sink)) {
        out.Clear();
        error = file.filename + ": " + download.ErrorText();
        return false;
    }
    std::string digest;
    if (!Md5Hex(out.Data() ? out.Data() : "", out.Size(), digest) || digest != Lower(file.md5)) {
        out.Clear();
        error = file.filename + ": digest does not match";
        return false;
    }
    if (file.size > 0 && out.Size() != static_cast<std::size_t>(file.size)) {
        out.Clear();
        error = file.filename + ": size does not match";
        return false;
    }
    out.Protect();
    return true;
}

} // namespace webapi
