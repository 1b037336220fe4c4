/*
 * Shared libcurl setup for the http transfers: one-time global init, the options every handle
 * gets, result-code mapping, URL origins and HttpError names. All libcurl calls go through the
 * Curl() table. The progress callback that ApplyCommonOptions installs checks the process-wide
 * abort, so a running transfer stops once AllTransfersAborted turns true.
 */
#include "platform/http/CurlCommon.h"
#include "platform/http/CurlLibrary.h"
#include "platform/http/TlsTrust.h"
#include "platform/http/TransferShutdown.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace http {
namespace detail {

namespace {
// A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which ErrorFromCurl
// maps to HttpError::Aborted. No per-transfer flag reaches this callback.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return ShouldAbort() ? 1 : 0; }
} // namespace

// A null flag means only the process-wide abort counts.
bool ShouldAbort(const std::atomic<bool>* flag) { return AllTransfersAborted() || (flag && flag->load()); }

void EnsureCurlGlobal() {
    static std::once_flag once;
    // call_once runs the init once even when several threads start transfers together.
    std::call_once(once, [] { Curl().global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyCommonOptions(CURL* curl) {
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are not followed here.
    Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Curl then uses no signals, which transfers on threads other than the main one need.
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without 0 here curl never calls the progress function set next.
    Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    const std::string ca = TrustedCaFile();
    // With a CA file found, CAPATH is cleared so only that file is searched for certificates.
    if (!ca.empty()) {
        Curl().easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        Curl().easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
}

HttpError ErrorFromCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return HttpError::None;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpError::Aborted;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpError::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpError::Tls;
    case CURLE_HTTP_RETURNED_ERROR:
        return HttpError::HttpStatus;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpError::TooLarge;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
        return HttpError::Truncated;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpError::BadUrl;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpError::Redirect;
    case CURLE_WRITE_ERROR:
        return HttpError::Write;
    default:
        return HttpError::Transport;
    }
}

std::string OriginOf(const std::string& url) {
    CURLU* u = Curl().url();
    std::string origin;
    // A URL that fails to parse leaves the origin empty.
    if (Curl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (Curl().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            Curl().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            Curl().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = std::string(scheme) + "://" + host + ":" + port;
            for (char& c : origin)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        Curl().free(scheme);
        Curl().free(host);
        Curl().free(port);
    }
    Curl().url_cleanup(u);
    return origin;
}

} // namespace detail

const char* HttpErrorName(HttpError error) {
    switch (error) {
    case HttpError::None: return "no error";
    case HttpError::Aborted: return "aborted";
    case HttpError::TimedOut: return "timed out";
    case HttpError::Connect: return "could not connect";
    case HttpError::Tls: return "secure connection failed";
    case HttpError::HttpStatus: return "HTTP error status";
    case HttpError::TooLarge: return "larger than allowed";
    case HttpError::Truncated: return "connection ended early";
    case HttpError::BadUrl: return "bad or unsupported URL";
    case HttpError::Redirect: return "redirect refused";
    case HttpError::Write: return "could not store the data";
    case HttpError::Transport: return "transfer failed";
    }
    // Reached only for a value outside the listed enumerators.
    return "transfer failed";
}

} // namespace http
} // namespace platform
