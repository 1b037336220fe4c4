/*
 * Checks the listed digest and size, then streams the body into the caller's buffer under a time
 * and size cap. It compares the size and MD5 before protecting the buffer. Every failure clears
 * the buffer and writes an error line.
 */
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
    const std::string expected = Lower(file.md5);
    // Case is ignored, so an uppercase digest passes after Lower; anything that is not 32 hex
    // digits is refused before any network use.
    if (expected.size() != 32 || expected.find_first_not_of("0123456789abcdef") != std::string::npos) {
        error = "VREX API download md5 missing for " + file.filename;
        return false;
    }
    // A size of 0 is accepted and skips both size-mismatch checks below.
    if (file.size < 0) {
        error = "VREX API download size invalid for " + file.filename;
        return false;
    }
    namespace http = platform::http;
    http::HttpDownload download(file.url, nullptr, http::kFileDownloadEventId,
                                cancel ? http::kProgressEvents : http::kNoEvents, cancel);
    http::TransferLimits limits;
    limits.totalTimeoutMs = kRemoteFileTimeoutMs;
    limits.maxBytes = http::BodyCap(file.size);
    download.SetLimits(limits);
    Util::Security::SecureBufferSink sink(out);
    if (!download.Get(std::string(), sink)) {
        out.Clear();
        // Exceeding the cap with a listed size is reported as a size mismatch; other failures give
        // the status and error text, never the URL.
        if (download.GetError() == http::HttpError::TooLarge && file.size > 0)
            error = "VREX API download size mismatch: expected " + std::to_string(file.size) + ", got more";
        else
            error = "VREX API download failed: status=" + std::to_string(download.GetResponseCode()) + " (" +
                    download.ErrorText() + ")";
        return false;
    }
    if (file.size > 0 && out.Size() != static_cast<std::size_t>(file.size)) {
        error = "VREX API download size mismatch: expected " + std::to_string(file.size) + ", got " +
                std::to_string(out.Size());
        out.Clear();
        return false;
    }
    std::string digest;
    // Data may be null for an empty body, so an empty string is hashed instead.
    if (!Md5Hex(out.Data() ? out.Data() : "", out.Size(), digest) || Lower(digest) != expected) {
        error = "VREX API download md5 mismatch: expected " + expected + ", got " + Lower(digest);
        out.Clear();
        return false;
    }
    out.Protect();
    return true;
}

} // namespace webapi
