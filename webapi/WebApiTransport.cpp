/*
 * Turns a method, base and path into one platform::http request with the shared time-out and reply
 * cap, runs it through Perform, and converts the platform reply into the client's Response. The
 * alternate base lives in a function-local static with its own mutex, separate from the session
 * mutex. Tests can override the time-out through an atomic. send_to_alternate_then_default and
 * send_unauthenticated sit on top and choose the base for each request.
 */
#include "webapi/WebApiTransport.h"
#include "Util/ProductData.h"

#include <atomic>
#include <mutex>

namespace webapi {

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{10000};
std::atomic<long long> g_timeoutOverrideMs{0};

// Function-local statics are built on first use, so the alternate can be read or set from any
// thread without depending on static-initialisation order.
std::mutex& AlternateLock() {
    static std::mutex m;
    return m;
}
std::string& Alternate() {
    static std::string url;
    return url;
}

Response Convert(platform::http::HttpResponse r) {
    Response out;
    out.status_code = r.status_code;
    out.text = std::move(r.text);
    out.error.code = r.error;
    out.error.message = std::move(r.errorText);
    out.header = std::move(r.headers);
    return out;
}

platform::http::HttpRequest MakeRequest(const char* method, const std::string& base,
                                        const std::string& path) {
    platform::http::HttpRequest req;
    req.method = method;
    req.url = join_url(base, path);
    // The connect limit equals the total limit, so with no override both are 10000 ms.
    req.timeoutMs = static_cast<long>(request_timeout().count());
    req.connectTimeoutMs = req.timeoutMs;
    req.maxReplyBytes = kMaxReplyBytes;
    return req;
}

} // namespace

std::string default_base_url() { return "https://" + product::WebApiHost(); }

std::string alternate_base_url() {
    std::lock_guard<std::mutex> g(AlternateLock());
    return Alternate();
}

void set_alternate_base_url(const std::string& url) {
    std::lock_guard<std::mutex> g(AlternateLock());
    // A caller passing Alternate() itself would self-assign; the address check turns that into a
    // no-op.
    if (&url != &Alternate())
        Alternate() = url;
}

std::chrono::milliseconds request_timeout() {
    const long long over = g_timeoutOverrideMs.load();
    // Zero or a negative value means no override, which is how the test hook restores the default
    // by storing 0.
    return over > 0 ? std::chrono::milliseconds(over) : kRequestTimeout;
}

Header make_headers(const std::string& token) {
    Header h;
    h["Content-Type"] = "application/json";
    if (!token.empty())
        h["Authorization"] = "Bearer " + token;
    return h;
}

std::string join_url(const std::string& base, const std::string& path) {
    std::string b = base;
    while (!b.empty() && b.back() == '/')
        b.pop_back();
    return b + "/" + path;
}

Response http_get(const std::string& base, const std::string& path) {
    // make_headers is not called here, so a GET carries neither Content-Type nor a token.
    return Convert(platform::http::Perform(MakeRequest("GET", base, path)));
}

Response http_patch(const std::string& base, const std::string& path, const std::string& body) {
    auto req = MakeRequest("PATCH", base, path);
    req.body = body;
    // Passing an empty token makes make_headers leave out Authorization, so these PATCHes never
    // carry the device token.
    req.headers = make_headers(std::string());
    return Convert(platform::http::Perform(req));
}

Response http_post(const std::string& base, const std::string& path, const std::string& body,
                   const std::string& token) {
    auto req = MakeRequest("POST", base, path);
    req.body = body;
    req.headers = make_headers(token);
    return Convert(platform::http::Perform(req));
}

Response http_post_multipart(const std::string& base, const std::string& path,
                             const std::vector<FormPart>& parts, const std::string& token) {
    auto req = MakeRequest("POST", base, path);
    req.form = parts;
    if (!token.empty())
        req.headers["Authorization"] = "Bearer " + token;
    return Convert(platform::http::Perform(req));
}

Response send_to_alternate_then_default(const std::function<Response(const std::string& base)>& send) {
    const std::string alternate = alternate_base_url();
    if (!alternate.empty()) {
        Response r = send(alternate);
        // An empty alternate or a transport error both lead to the default base, so send runs once
        // or twice.
        if (!r.error)
            return r;
    }
    return send(default_base_url());
}

Response send_unauthenticated(const std::string& path, const std::string& body) {
    // The lambda captures path and body by reference. It is only called inside
    // send_to_alternate_then_default, while both are still alive.
    return send_to_alternate_then_default(
        [&](const std::string& base) { return http_patch(base, path, body); });
}

#ifdef KX_TEST_BUILD
namespace test {
// request_timeout reads this value on each MakeRequest, so only requests built after the call use
// it.
void SetRequestTimeout(std::chrono::milliseconds timeout) { g_timeoutOverrideMs = timeout.count(); }
} // namespace test
#endif

} // namespace webapi
