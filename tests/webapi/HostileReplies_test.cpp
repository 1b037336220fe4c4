// Replies no web API would send, served by the fake web API over https to every
// request of the client: nesting beyond the JSON reader's limit, numbers no type
// holds, members of the wrong types and a body above the reply bound. Each request
// gives its ordinary failure (a refused challenge, a failed handshake or check, a
// report sent and forgotten), never an exception; so does a device handshake text of
// the same kind.
#include "tests/webapi/WebApiFixture.h"
#include "webapi/FirmwareRequests.h"
#include "webapi/Reports.h"

#include <functional>
#include <vector>

namespace HostileReplies_test {

using sim::servers::ScriptedReply;

// Every member the client reads, each holding `value`; the lists hold one element
// whose members hold it too.
std::string EveryMember(const std::string& value) {
    const std::string element = "[{\"filename\":" + value + ",\"size\":" + value + ",\"md5\":" + value +
                                ",\"url\":" + value + ",\"operation_type\":" + value +
                                ",\"operation_id\":" + value + "}]";
    std::string doc = "{";
    for (const char* key : {"challenge", "token", "expires_in", "error", "update_available", "version", "revision"})
        doc += std::string("\"") + key + "\":" + value + ",";
    return doc + "\"pending_operations\":" + element + ",\"updater_files\":" + element +
           ",\"firmware_files\":" + element + "}";
}

std::string Nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

struct Body {
    const char* what;
    std::string text;
    bool isReply;  // false: above the reply bound, so no reply reaches the client at all
};

std::vector<Body> HostileBodies() {
    std::string zeros = "[0";
    while (zeros.size() < (3u << 20))
        zeros += ",0";
    zeros += "]";
    return {
        {"arrays nested 100000 deep", Nested(100000, "[", "", "]"), true},
        {"objects nested 5000 deep", Nested(5000, "{\"a\":", "1", "}"), true},
        {"every member nested just past the limit", EveryMember(Nested(1001, "[", "", "]")), true},
        {"numbers beyond any double", EveryMember("1e999999"), true},
        {"integers beyond 64 bits", EveryMember("123456789012345678901234567890"), true},
        {"members of the wrong types", EveryMember("{\"a\":[1]}"), true},
        {"a body above the reply bound", zeros, false},
    };
}

class HostileReplies : public kxtest::WebApiTest {
protected:
    webapi::FirmwareQuery Query() const {
        webapi::FirmwareQuery q;
        q.original_serial = "21012345";
        q.updater_type = "usb";
        return q;
    }
};

TEST_F(HostileReplies, EachRequestGivesItsOrdinaryFailure) {
    struct Request {
        const char* what;
        const char* method;
        const char* path;
        int status;
        bool needsToken;
        // True when the request ended with its ordinary result for an unusable reply.
        std::function<bool(const Body&)> send;
    };
    const std::string archive = "tar bytes";
    const std::vector<Request> requests = {
        {"challenge", "GET", "api/v1/challenge", 200, false,
         [](const Body&) {
             std::string challenge, base;
             return !webapi::get_challenge(challenge, base);
         }},
        {"handshake accepted", "PATCH", "api/v1/kestrixs", 202, false,
         [this](const Body&) { return handshake() != webapi::kAuthIssued; }},
        {"handshake refused", "PATCH", "api/v1/kestrixs", 401, false,
         [this](const Body&) { return handshake() != webapi::kAuthIssued; }},
        {"device report", "PATCH", "api/v1/kestrixs", 200, false,
         [this](const Body&) {
             webapi::DeviceReport report;
             report.original_serial = "21012345";
             webapi::send_device_report(report);
             return api.count("PATCH", "api/v1/kestrixs") == 1;
         }},
        {"install report", "PATCH", "api/v1/installs", 200, false,
         [this](const Body&) {
             webapi::send_install_report(webapi::InstallReport());
             return api.count("PATCH", "api/v1/installs") == 1;
         }},
        {"update check with its pending operations", "POST", "api/v1/firmware/update_check", 200, true,
         [this](const Body&) {
             webapi::UpdateCheckResult result;
             return !webapi::firmware_update_check(Query(), result) && result.pending_operations.empty() &&
                    !result.update_available;
         }},
        {"update check refused with a reason", "POST", "api/v1/firmware/update_check", 404, true,
         [this](const Body&) {
             webapi::UpdateCheckResult result;
             return !webapi::firmware_update_check(Query(), result) && result.error.empty();
         }},
        {"update fetch", "POST", "api/v1/firmware/update_fetch", 200, true,
         [this](const Body&) {
             webapi::UpdateFetchResult result;
             return !webapi::firmware_update_fetch(Query(), result) && result.updater_files.empty() &&
                    result.firmware_files.empty() && !result.unauthorized;
         }},
        // Only the upload's status is read: taken when a 201 arrived.
        {"diagnostics upload", "POST", "api/v1/diagnostics", 201, true,
         [&](const Body& body) {
             return webapi::upload_diagnostics("21012345", "", archive.data(), archive.size(), "a.tgz", "") ==
                    body.isReply;
         }},
    };
    for (const Body& body : HostileBodies()) {
        for (const Request& request : requests) {
            SCOPED_TRACE(std::string(request.what) + ", " + body.what);
            api.clearScripts();
            webapi::clear_device_token();
            if (request.needsToken) {
                ASSERT_EQ(handshake(), webapi::kAuthIssued);
            }
            const webapi::TokenSession before = webapi::session_copy();
            api.clearLog();
            api.script(request.method, request.path, ScriptedReply{request.status, body.text, 0, false, ""}, 0);
            EXPECT_TRUE(request.send(body));
            EXPECT_GE(api.count(request.method, request.path), 1);
            // No unusable reply stores a session.
            EXPECT_EQ(webapi::session_copy().token, before.token);
        }
    }
}

// The device's answer to a challenge is JSON too: one of these is refused as an
// invalid handshake and nothing is sent.
TEST_F(HostileReplies, DeviceHandshakeTextsOfTheSameKindAreInvalidHandshakes) {
    for (const Body& body : HostileBodies()) {
        if (!body.isReply)
            continue;  // the device link bounds what a device says
        SCOPED_TRACE(body.what);
        api.clearLog();
        EXPECT_EQ(webapi::send_handshake(api.baseUrl(), "21012345", body.text), webapi::kAuthInvalidHandshake);
        EXPECT_EQ(api.count("PATCH", "api/v1/kestrixs"), 0);
    }
}

}  // namespace HostileReplies_test
