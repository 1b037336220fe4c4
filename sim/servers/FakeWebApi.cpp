#include "sim/servers/FakeWebApi.h"

#include "Util/Md5.h"
#include "sim/Handshake.h"

#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace sim {
namespace servers {

namespace {

// Lengths are compared first, then bytes pairwise; each char is cast to unsigned char before
// tolower, because a negative char value is not valid input to it.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The generator and its mutex are shared by all handler threads, so draws are serialised; rng() &
// 15 keeps the low four bits, picking one of the 16 digits.
std::string RandomHex(std::size_t digits) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> g(m);
    static const char* hex = "0123456789abcdef";
    std::string s(digits, '0');
    for (char& c : s)
        c = hex[rng() & 15];
    return s;
}

void Json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

// False both for text that does not parse and for valid JSON that is not an object, such as "[1]".
bool ParseObject(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}

} // namespace

// Scans the multimap in its own key order and returns the first case-insensitive match.
std::string LoggedRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (SameText(h.first, name))
            return h.second;
    return std::string();
}

bool LoggedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameText(h.first, name); });
}

FakeWebApi::FakeWebApi(Scheme scheme, const CertificateSet* certs, int port) : LocalServer(scheme, certs, port) {
    // Only POST gets a content reader, so multipart diagnostics can be split into parts as they
    // stream; the other methods use the body httplib has already read.
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { Handle(&req, &res, nullptr); };
    auto withReader = [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { Handle(&req, &res, &reader); };
    server().Get(".*", plain);
    server().Patch(".*", plain);
    server().Put(".*", plain);
    server().Delete(".*", plain);
    server().Post(".*", withReader);
    // Routes must be registered before start, which binds the port and begins serving.
    start();
}

// Stopping here joins the serving threads before this class's members are destroyed, so no running
// handler touches a dead mutex or map; the base destructor's second stop returns at once.
FakeWebApi::~FakeWebApi() { stop(); }

void FakeWebApi::script(const std::string& method, const std::string& path, const ScriptedReply& reply, int times) {
    std::lock_guard<std::mutex> g(mutex_);
    // The key joins method and path with one space, exactly as Handle builds it; replies for one
    // key are served first in, first out.
    scripts_[method + " " + path].emplace_back(reply, times);
}

void FakeWebApi::clearScripts() {
    std::lock_guard<std::mutex> g(mutex_);
    scripts_.clear();
}

void FakeWebApi::setTokenLifetime(int seconds) {
    std::lock_guard<std::mutex> g(mutex_);
    tokenLifetime_ = seconds;
}

void FakeWebApi::setUpdateCheckReply(int status, const std::string& json) {
    std::lock_guard<std::mutex> g(mutex_);
    // Clearing the offer makes update_check fall back to checkStatus_ and checkReply_.
    offering_ = false;
    checkStatus_ = status;
    checkReply_ = json;
}

void FakeWebApi::offerFirmware(const std::string& version, unsigned revision, const std::string& fetchReply,
                               const std::string& pendingOperations) {
    std::lock_guard<std::mutex> g(mutex_);
    offering_ = true;
    offeredVersion_ = version;
    offeredRevision_ = revision;
    offeredOperations_ = pendingOperations;
    checkStatus_ = 200;
    fetchStatus_ = 200;
    fetchReply_ = fetchReply;
}

void FakeWebApi::setUpdateFetchReply(int status, const std::string& json) {
    std::lock_guard<std::mutex> g(mutex_);
    fetchStatus_ = status;
    fetchReply_ = json;
}

void FakeWebApi::setDiagnosticsStatus(int status) {
    std::lock_guard<std::mutex> g(mutex_);
    diagnosticsStatus_ = status;
}

void FakeWebApi::holdReplies(std::chrono::milliseconds hold) {
    std::lock_guard<std::mutex> g(mutex_);
    hold_ = hold;
}

void FakeWebApi::revokeTokens() {
    std::lock_guard<std::mutex> g(mutex_);
    // Later bearer checks find no token and answer 401; issued challenges are left as they are.
    tokens_.clear();
}

std::vector<LoggedRequest> FakeWebApi::requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return log_;
}

int FakeWebApi::count(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) {
        return r.method == method && r.path == path;
    }));
}

std::vector<DiagnosticUpload> FakeWebApi::diagnosticUploads() const {
    std::lock_guard<std::mutex> g(mutex_);
    return uploads_;
}

void FakeWebApi::setUploadObserver(std::function<void(const DiagnosticUpload&)> observer) {
    std::lock_guard<std::mutex> g(mutex_);
    uploadObserver_ = std::move(observer);
}

void FakeWebApi::clearLog() {
    std::lock_guard<std::mutex> g(mutex_);
    log_.clear();
}

// The "Bearer " prefix is matched case-sensitively; an expired token stays in the map but is
// refused by the time comparison.
bool FakeWebApi::TokenValid(const LoggedRequest& r) {
    const std::string auth = r.header("Authorization");
    const std::string prefix = "Bearer ";
    if (auth.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = tokens_.find(auth.substr(prefix.size()));
    return it != tokens_.end() && std::chrono::steady_clock::now() < it->second;
}

void FakeWebApi::Handle(const void* request, void* response, const void* contentReader) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);

    LoggedRequest r;
    r.method = req.method;
    // The leading "/" is cut so paths match script keys like "api/v1/challenge".
    r.path = req.path.empty() ? std::string() : req.path.substr(1);
    // Address and port entries that httplib adds to the headers are left out, so the log holds
    // only what the client sent.
    for (const auto& h : req.headers)
        if (!SameText(h.first, "REMOTE_ADDR") && !SameText(h.first, "REMOTE_PORT") &&
            !SameText(h.first, "LOCAL_ADDR") && !SameText(h.first, "LOCAL_PORT"))
            r.headers.emplace(h.first, h.second);
    if (contentReader) {
        const auto& reader = *static_cast<const httplib::ContentReader*>(contentReader);
        // The header callback opens a new part and the data callback appends to the newest one, so
        // parts keep their order and r.body stays empty.
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    r.parts.push_back(LoggedPart{part.name, part.filename, part.content_type, std::string()});
                    return true;
                },
                [&](const char* data, size_t length) {
                    if (!r.parts.empty())
                        r.parts.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&](const char* data, size_t length) {
                r.body.append(data, length);
                return true;
            });
        }
    } else {
        r.body = req.body;
    }

    // The lock covers logging, reading hold_ and taking a script, and is released before any sleep
    // so other requests are not blocked.
    ScriptedReply scripted;
    bool haveScript = false;
    std::chrono::milliseconds hold{0};
    {
        std::lock_guard<std::mutex> g(mutex_);
        log_.push_back(r);
        hold = hold_;
        auto it = scripts_.find(r.method + " " + r.path);
        if (it != scripts_.end() && !it->second.empty()) {
            auto& front = it->second.front();
            scripted = front.first;
            haveScript = true;
            // A count of 0 never changes, so the script stays until cleared; with times 2 the
            // first request leaves 1 and the second takes it to 0 and pops it.
            if (front.second > 0 && --front.second == 0)
                it->second.pop_front();
        }
    }
    // The hold and a script's delay add up; if the server stops during either, the reply is 503.
    if (hold.count() > 0 && !sleepUnlessStopping(hold))
        return Json(res, 503, "{}");
    if (haveScript) {
        if (scripted.delayMs > 0 && !sleepUnlessStopping(std::chrono::milliseconds(scripted.delayMs)))
            return Json(res, 503, "{}");
        // The provider announces 1024 bytes and then fails on its first call, so the client gets
        // the status and headers but the connection closes before any body.
        if (scripted.drop) {
            res.status = scripted.status;
            res.set_content_provider(1024, "application/json",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (!scripted.location.empty())
            res.set_header("Location", scripted.location);
        return Json(res, scripted.status, scripted.body);
    }

    if (r.method == "GET" && r.path == "api/v1/challenge") {
        const std::string challenge = RandomHex(32);
        {
            std::lock_guard<std::mutex> g(mutex_);
            // True marks the challenge as issued and not yet spent.
            challenges_[challenge] = true;
        }
        return Json(res, 200, "{\"challenge\":\"" + challenge + "\"}");
    }
    if (r.method == "PATCH" && r.path == "api/v1/kestrixs") {
        Json::Value doc;
        if (!ParseObject(r.body, doc))
            return Json(res, 400, "{\"error\":\"bad_request\"}");
        // Any of these three fields marks a handshake; a body with none of them is the device
        // report.
        if (doc.isMember("comms_version") || doc.isMember("challenge") || doc.isMember("tag")) {
            const std::string challenge = doc.get("challenge", "").isString() ? doc["challenge"].asString() : "";
            const std::string tag = doc.get("tag", "").isString() ? doc["tag"].asString() : "";
            std::lock_guard<std::mutex> g(mutex_);
            auto it = challenges_.find(challenge);
            if (it == challenges_.end() || !it->second)
                return Json(res, 401, "{\"error\":\"challenge_expired\"}");
            // The challenge is spent before the tag is checked, so a wrong tag still uses it up
            // and a retry needs a fresh challenge.
            it->second = false;
            if (tag != sim::HandshakeTag(challenge))
                return Json(res, 401, "{\"error\":\"invalid_handshake\"}");
            // The running counter makes each token unique, for example "tok1-" followed by 24 hex
            // digits.
            const std::string token = "tok" + std::to_string(++issued_) + "-" + RandomHex(24);
            tokens_[token] = std::chrono::steady_clock::now() + std::chrono::seconds(tokenLifetime_);
            return Json(res, 202, "{\"token\":\"" + token + "\",\"expires_in\":" + std::to_string(tokenLifetime_) + "}");
        }
        return Json(res, 200, "{}");  // the device report
    }
    if (r.method == "PATCH" && r.path == "api/v1/installs")
        return Json(res, 200, "{}");
    if (r.method == "POST" && (r.path == "api/v1/firmware/update_check" ||
                               r.path == "api/v1/firmware/update_fetch" || r.path == "api/v1/diagnostics")) {
        // The bearer check comes before every one of these three routes, so a missing or expired
        // token always gets 401.
        if (!TokenValid(r))
            return Json(res, 401, "{\"error\":\"unauthorized\"}");
        if (r.path == "api/v1/diagnostics")
            return TakeUpload(r, &res);
        std::lock_guard<std::mutex> g(mutex_);
        if (r.path == "api/v1/firmware/update_check" && offering_) {
            Json::Value query;
            ParseObject(r.body, query);
            const Json::Value& current = query["current_firmware_version"];
            // With offered version "2.1", a query naming "2.0" or naming none answers true with
            // "2.1"; naming "2.1" answers false with an empty version.
            const bool newer = !current.isString() || current.asString() != offeredVersion_;
            // offeredOperations_ is pasted in as raw JSON text, so it must already be a valid
            // array.
            return Json(res, 200, "{\"update_available\":" + std::string(newer ? "true" : "false") +
                                      ",\"version\":\"" + (newer ? offeredVersion_ : std::string()) +
                                      "\",\"revision\":" + std::to_string(offeredRevision_) +
                                      ",\"pending_operations\":" + offeredOperations_ + "}");
        }
        if (r.path == "api/v1/firmware/update_check")
            return Json(res, checkStatus_, checkReply_);
        return Json(res, fetchStatus_, fetchReply_);
    }
    Json(res, 404, "{\"error\":\"not_found\"}");
}

// A later part with the same name overwrites an earlier one; a "file" part counts only when it
// carries a filename.
void FakeWebApi::TakeUpload(const LoggedRequest& r, void* response) {
    auto& res = *static_cast<httplib::Response*>(response);
    DiagnosticUpload upload;
    bool serial = false, file = false;
    for (const auto& part : r.parts) {
        if (part.name == "original_serial") {
            serial = true;
            upload.originalSerial = part.content;
        } else if (part.name == "file" && !part.filename.empty()) {
            file = true;
            upload.filename = part.filename;
            upload.size = part.content.size();
            Md5Hex(part.content.data(), part.content.size(), upload.md5);
        } else if (part.name == "board_revision") {
            upload.boardRevision = part.content;
        } else if (part.name == "notes") {
            upload.notes = part.content;
        }
    }
    // Both required parts are checked before the configured status, so a malformed upload gets 422
    // whatever setDiagnosticsStatus was given.
    if (!serial || !file)
        return Json(res, 422, "{\"error\":\"missing_part\"}");
    std::function<void(const DiagnosticUpload&)> observer;
    int status = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        status = diagnosticsStatus_;
        // Only a 201 records the upload and notifies the observer; with 500 set, the client gets
        // 500 and nothing is kept.
        if (status == 201) {
            uploads_.push_back(upload);
            observer = uploadObserver_;
        }
    }
    // The observer is copied under the lock and called after it is released, so it may call
    // diagnosticUploads or other locking methods without deadlocking on the non-recursive mutex.
    if (observer)
        observer(upload);
    Json(res, status, "{}");
}

} // namespace servers
} // namespace sim
