#pragma once
// A fake of the maker's web API on 127.0.0.1, over https (default) or http, speaking
// the program's side of the contract:
//   GET   api/v1/challenge               200 {"challenge": 32 lowercase hex digits}
//   PATCH api/v1/kestrixs  (handshake)   202 {"token", "expires_in"} when the challenge
//                                        is one it issued and unused and the tag is the
//                                        simulated device's answer; 401
//                                        {"error":"challenge_expired"} or
//                                        {"error":"invalid_handshake"} otherwise
//   PATCH api/v1/kestrixs  (device report), PATCH api/v1/installs   200 {}
//   POST  api/v1/firmware/update_check, update_fetch   the set reply, with a valid
//                                        bearer token; 401 without one
//   POST  api/v1/diagnostics             multipart; 201 with a valid bearer token and
//                                        an "original_serial" and a "file" part; each
//                                        upload it takes is recorded with its digest
//   anything else                        404 {"error":"not_found"}
// Every request is logged (method, path, headers, body, multipart parts in order).
// Scripted replies, queued per method and path, come before this behaviour, so tests
// and a newcomer can play any fault: a status and body, a delay, a dropped reply.
#include "sim/servers/LocalServer.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {
namespace servers {

struct LoggedPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

struct LoggedRequest {
    std::string method;
    std::string path;  // without the leading "/"
    std::multimap<std::string, std::string> headers;  // names as the client sent them
    std::string body;  // empty for multipart bodies
    std::vector<LoggedPart> parts;
    // The value of the first header of that name, compared without regard to case;
    // empty when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// A diagnostic archive the fake took (answered 201).
struct DiagnosticUpload {
    std::string originalSerial;
    std::string boardRevision;  // empty when the part was not sent
    std::string notes;          // empty when the part was not sent
    std::string filename;
    std::size_t size = 0;
    std::string md5;            // of the file part's bytes, lowercase hex
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    long long delayMs = 0;  // wait before answering
    bool drop = false;      // announce a body, then close the connection without it
    std::string location;   // a Location header, for redirects
};

class FakeWebApi : public LocalServer {
public:
    explicit FakeWebApi(Scheme scheme = Scheme::Https, const CertificateSet* certs = nullptr, int port = 0);
    ~FakeWebApi() override;

    std::string baseUrl() const { return origin(); }

    // The next `times` requests of `method` to `path` ("api/v1/challenge") get `reply`
    // (times 0: every one until cleared).
    void script(const std::string& method, const std::string& path, const ScriptedReply& reply, int times = 1);
    void clearScripts();

    void setTokenLifetime(int seconds);  // expires_in of new tokens (default 3600)
    void setUpdateCheckReply(int status, const std::string& json);
    // Offers firmware `version` as the server would: the update check answers
    // update_available when the query's current firmware version is another, with
    // `revision` and the pending operations (a JSON array); the fetch lists
    // `fetchReply`. A later setUpdateCheckReply ends the offer.
    void offerFirmware(const std::string& version, unsigned revision, const std::string& fetchReply,
                       const std::string& pendingOperations = "[]");
    void setUpdateFetchReply(int status, const std::string& json);
    void setDiagnosticsStatus(int status);  // default 201
    void revokeTokens();                    // every token issued so far is refused
    // Every reply, scripted or not, is held this long after its request was logged (a
    // slow server); 0 answers at once.
    void holdReplies(std::chrono::milliseconds hold);

    std::vector<LoggedRequest> requests() const;
    std::vector<DiagnosticUpload> diagnosticUploads() const;
    // Told of each upload taken, on the server's thread.
    void setUploadObserver(std::function<void(const DiagnosticUpload&)> observer);
    int count(const std::string& method, const std::string& path) const;
    void clearLog();

private:
    void Handle(const void* request, void* response, const void* reader);
    bool TokenValid(const LoggedRequest& r);
    void TakeUpload(const LoggedRequest& r, void* response);

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::pair<ScriptedReply, int>>> scripts_;
    std::vector<LoggedRequest> log_;
    std::map<std::string, bool> challenges_;  // issued challenge -> still unused
    std::map<std::string, std::chrono::steady_clock::time_point> tokens_;
    int tokenLifetime_ = 3600;
    int issued_ = 0;
    int checkStatus_ = 200;
    std::string checkReply_ = "{\"update_available\":false,\"version\":\"\",\"revision\":0,\"pending_operations\":[]}";
    bool offering_ = false;
    std::string offeredVersion_;
    unsigned offeredRevision_ = 0;
    std::string offeredOperations_;
    int fetchStatus_ = 200;
    std::string fetchReply_ = "{\"updater_files\":[],\"firmware_files\":[]}";
    int diagnosticsStatus_ = 201;
    std::chrono::milliseconds hold_{0};
    std::vector<DiagnosticUpload> uploads_;
    std::function<void(const DiagnosticUpload&)> uploadObserver_;
};

} // namespace servers
} // namespace sim
