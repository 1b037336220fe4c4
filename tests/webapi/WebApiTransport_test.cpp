// The web API transport against the fake web API, over http and https.
#include "webapi/WebApiTransport.h"
#include "Util/ProductData.h"
#include "platform/http/TlsTrust.h"
#include "sim/servers/FakeWebApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace WebApiTransport_test {

using sim::servers::FakeWebApi;
using sim::servers::LoggedRequest;
using sim::servers::Scheme;
using sim::servers::ScriptedReply;
using sim::servers::TestCertificates;
using Clock = std::chrono::steady_clock;

// Two fakes run side by side: the default, reached through the host override over https, and an
// alternate over plain http. SetUp sets each piece of global transport state, and TearDown puts
// each one back, so no test leaks its settings into the next.
class WebApiTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::http::SetTestCaFile(TestCertificates::Shared().trusted().caFile);
        // The default base is https on the web API host: point it at the fake.
        ASSERT_TRUE(product::SetOverride("WebApiHost", "127.0.0.1:" + std::to_string(defaultApi.port())));
        webapi::set_alternate_base_url(std::string());
        // The 1.5 s time-out is what the timing bounds further down are measured against.
        webapi::test::SetRequestTimeout(std::chrono::milliseconds(1500));
    }
    void TearDown() override {
        webapi::test::SetRequestTimeout(std::chrono::milliseconds(0));
        webapi::set_alternate_base_url(std::string());
        product::ClearOverrides();
        platform::http::SetTestCaFile(std::string());
    }

    // Members are built before SetUp runs, so the fake's port is already known when the host
    // override is set.
    FakeWebApi defaultApi{Scheme::Https};
    FakeWebApi alternateApi{Scheme::Http};
};

TEST_F(WebApiTransportTest, UnauthenticatedSendsGoToTheAlternateFirstAndToTheDefaultOnlyWithoutAReply) {
    EXPECT_EQ(webapi::default_base_url(), defaultApi.baseUrl());
    int gonePort = 0;
    {
        // A fake that is created and destroyed at once leaves behind a port it no longer serves.
        // This gives an alternate that cannot be reached.
        FakeWebApi gone(Scheme::Http);
        gonePort = gone.port();
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(gonePort);
    // The TLS handshake with this fake fails because its certificate chains to a CA the test does
    // not trust.
    FakeWebApi untrusted(Scheme::Https, &TestCertificates::Shared().untrusted());
    struct Case {
        const char* what;
        std::string alternate;
        int alternateStatus;  // scripted on the alternate; 0: its own reply
        long expectStatus;
        int expectAlternate;
        int expectDefault;
    };
    // Any HTTP reply from the alternate, even a 404 or a 500, ends the send there. Only when the
    // alternate gives no reply at all (none set, refused, failed TLS) does the send go on to the
    // default. For example, "alternate 500 is final" expects status 500, one request on the
    // alternate and none on the default.
    const std::vector<Case> cases = {
        {"no alternate", "", 0, 200, 0, 1},
        {"alternate answers", alternateApi.baseUrl(), 0, 200, 1, 0},
        {"alternate 404 is final", alternateApi.baseUrl(), 404, 404, 1, 0},
        {"alternate 500 is final", alternateApi.baseUrl(), 500, 500, 1, 0},
        {"alternate unreachable", unreachable, 0, 200, 0, 1},
        {"alternate with a certificate of another CA", untrusted.baseUrl(), 0, 200, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Logs and scripts are cleared on every pass, so the counts and scripted statuses of one
        // case do not carry into the next.
        defaultApi.clearLog();
        alternateApi.clearLog();
        alternateApi.clearScripts();
        if (c.alternateStatus)
            alternateApi.script("PATCH", "api/v1/installs", ScriptedReply{c.alternateStatus, "{}", 0, false, ""});
        webapi::set_alternate_base_url(c.alternate);
        const webapi::Response r = webapi::send_unauthenticated("api/v1/installs", "{\"a\":1}\n");
        // No error is expected even in the failing-alternate cases, because the fallback to the
        // default supplies the reply.
        EXPECT_FALSE(r.error) << r.error.message;
        EXPECT_EQ(r.status_code, c.expectStatus);
        EXPECT_EQ(alternateApi.count("PATCH", "api/v1/installs"), c.expectAlternate);
        EXPECT_EQ(defaultApi.count("PATCH", "api/v1/installs"), c.expectDefault);
    }
    EXPECT_EQ(untrusted.count("PATCH", "api/v1/installs"), 0) << "no request crosses an untrusted TLS session";
}

// A GET sends no Content-Type, Authorization or User-Agent header and no body. PATCH and POST send
// their JSON body unchanged. A bearer header appears only when a non-empty token is given.
TEST_F(WebApiTransportTest, EachMethodCarriesOnlyItsOwnHeadersAndTheBodyAsGiven) {
    const std::string base = alternateApi.baseUrl();
    const std::string body = "{\"kestrix\":{\"serial\":\"000012ab\"}}\n";
    ASSERT_EQ(webapi::http_get(base, "api/v1/challenge").status_code, 200);
    ASSERT_EQ(webapi::http_patch(base, "api/v1/kestrixs", body).status_code, 200);
    // Both posts get 401: the first sends no token at all, and the second sends one the fake never
    // issued.
    ASSERT_EQ(webapi::http_post(base, "api/v1/firmware/update_check", body, "").status_code, 401);
    ASSERT_EQ(webapi::http_post(base, "api/v1/firmware/update_check", body, "t0k").status_code, 401);

    const auto log = alternateApi.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_FALSE(log[0].hasHeader("Content-Type"));
    EXPECT_FALSE(log[0].hasHeader("Authorization"));
    EXPECT_FALSE(log[0].hasHeader("User-Agent"));
    EXPECT_TRUE(log[0].body.empty());

    EXPECT_EQ(log[1].method, "PATCH");
    EXPECT_EQ(log[1].header("Content-Type"), "application/json");
    EXPECT_FALSE(log[1].hasHeader("Authorization"));
    EXPECT_EQ(log[1].body, body);

    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].header("Content-Type"), "application/json");
    EXPECT_FALSE(log[2].hasHeader("Authorization"));
    EXPECT_EQ(log[2].body, body);

    EXPECT_EQ(log[3].header("Authorization"), "Bearer t0k");
}

// Extra slashes are dropped so the path never arrives with an extra leading slash. The fake logs
// the path without its leading slash.
TEST_F(WebApiTransportTest, TrailingSlashesOfTheBaseAreDropped) {
    for (const char* suffix : {"", "/", "//"}) {
        alternateApi.clearLog();
        EXPECT_EQ(webapi::http_get(alternateApi.baseUrl() + suffix, "api/v1/challenge").status_code, 200);
        const auto log = alternateApi.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, "api/v1/challenge") << "base with \"" << suffix << "\"";
    }
}

// A reply held for 5 s outlasts the 1.5 s time-out and gives TimedOut. A dropped connection gives
// Truncated. Both leave status 0 and empty text, so a caller cannot mistake them for an answer.
TEST_F(WebApiTransportTest, RepliesThatAreNotRepliesAreTransportErrorsWithinTheTimeOut) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        webapi::ErrorCode error;
    };
    ScriptedReply slow;
    slow.delayMs = 5000;
    ScriptedReply dropped;
    dropped.drop = true;
    const std::vector<Case> cases = {
        {"slower than the time-out", slow, webapi::ErrorCode::TimedOut},
        {"dropped reply", dropped, webapi::ErrorCode::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alternateApi.script("POST", "api/v1/diagnostics", c.reply);
        const auto start = Clock::now();
        const webapi::Response r = webapi::http_post(alternateApi.baseUrl(), "api/v1/diagnostics", "{}\n", "t");
        // Its 1.5 s time-out, a busy machine's delays, and short of the 5 s the reply is held.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0);
        EXPECT_TRUE(r.error);
        EXPECT_EQ(r.error.code, c.error) << r.error.message;
        EXPECT_EQ(r.status_code, 0);
        EXPECT_TRUE(r.text.empty());
    }
}

// A worker's Cancel reaches the requests it makes: one the server holds ends within
// about a second of it, one begun after it fails at once without asking the server, and
// once the worker's scope has ended its requests go on as before.
TEST_F(WebApiTransportTest, TheThreadsCancelEndsItsRequestsWithinASecond) {
    // With a 20 s time-out, only the cancel can end the held request within the 3 s bound checked
    // below.
    webapi::test::SetRequestTimeout(std::chrono::seconds(20));
    alternateApi.holdReplies(std::chrono::seconds(5));
    std::atomic<bool> cancel{false};
    {
        // The scope ties the flag to requests made on this thread until the closing brace.
        const platform::http::CancelRequestsOnThisThread scope(&cancel);
        Clock::time_point cancelledAt;
        std::thread user([&] {
            // The user thread waits until the fake has logged the POST, so the cancel arrives
            // while the request is in flight and not before it starts.
            while (alternateApi.count("POST", "api/v1/diagnostics") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The time is taken before the flag is set, so the measured interval includes the
            // whole latency of the cancel.
            cancelledAt = Clock::now();
            cancel = true;
        });
        const webapi::Response held = webapi::http_post(alternateApi.baseUrl(), "api/v1/diagnostics", "{}\n", "t");
        const auto ended = Clock::now();
        user.join();
        // About a second, a busy machine's delays, and short of the 5 s the reply is held.
        EXPECT_LT(std::chrono::duration<double>(ended - cancelledAt).count(), 3.0);
        EXPECT_EQ(held.error.code, webapi::ErrorCode::Aborted) << held.error.message;
        EXPECT_EQ(held.status_code, 0);

        // The flag is still set and the scope still active, so this request fails at once and the
        // fake never sees it.
        const webapi::Response later = webapi::http_get(alternateApi.baseUrl(), "api/v1/challenge");
        EXPECT_EQ(later.error.code, webapi::ErrorCode::Aborted);
        EXPECT_EQ(alternateApi.count("GET", "api/v1/challenge"), 0);
    }
    // The flag stays true past this point, but with its scope ended it no longer applies to this
    // thread's requests.
    alternateApi.holdReplies(std::chrono::milliseconds(0));
    const webapi::Response after = webapi::http_get(alternateApi.baseUrl(), "api/v1/challenge");
    EXPECT_FALSE(after.error) << after.error.message;
    EXPECT_EQ(after.status_code, 200);
}

// The 302 and its Location header come back to the caller unchanged. Only one request is logged,
// so the bearer token is never sent on to the redirect target.
TEST_F(WebApiTransportTest, RedirectsAreReturnedNotFollowed) {
    ScriptedReply moved;
    moved.status = 302;
    moved.location = alternateApi.baseUrl() + "/api/v1/elsewhere";
    alternateApi.script("POST", "api/v1/firmware/update_check", moved);
    const webapi::Response r =
        webapi::http_post(alternateApi.baseUrl(), "api/v1/firmware/update_check", "{}\n", "secret-token");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.status_code, 302);
    EXPECT_EQ(alternateApi.requests().size(), 1u);
}

// The scheme is matched without regard to case. Every spelling of https against the untrusted fake
// fails with a Tls error before any request is sent. The trusted default reached through "HTTPS"
// succeeds, which shows that upper case still means verified TLS.
TEST_F(WebApiTransportTest, TlsIsVerifiedWhateverTheSchemeIsCalled) {
    FakeWebApi untrusted(Scheme::Https, &TestCertificates::Shared().untrusted());
    for (const std::string scheme : {"https", "HTTPS", "Https"}) {
        SCOPED_TRACE(scheme);
        // substr(5) drops the five characters "https" and keeps "://host:port", so the new
        // spelling can be put in front.
        const std::string base = scheme + untrusted.baseUrl().substr(5);
        const webapi::Response r = webapi::http_get(base, "api/v1/challenge");
        EXPECT_EQ(r.error.code, webapi::ErrorCode::Tls) << r.error.message;
        EXPECT_EQ(r.status_code, 0);
    }
    EXPECT_EQ(untrusted.requests().size(), 0u);
    const webapi::Response ok = webapi::http_get("HTTPS" + defaultApi.baseUrl().substr(5), "api/v1/challenge");
    EXPECT_EQ(ok.status_code, 200) << ok.error.message;
}

TEST_F(WebApiTransportTest, MultipartPartsArriveInOrderWithTheFileReadThroughItsCallback) {
    // The size is three mebibytes plus five bytes, not a round multiple of a mebibyte. Each byte's
    // value depends on its offset, so a chunk that is misplaced or repeated shows up as a content
    // mismatch.
    std::string archive(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<char>(i * 7 + 3);
    std::size_t pulled = 0;
    webapi::FormPart serial;
    serial.name = "original_serial";
    serial.text = "21012345";
    webapi::FormPart file;
    file.name = "file";
    file.filename = "kx_info-0012345.tar.gz";
    file.size = archive.size();
    // The callback copies length bytes from the given offset into target and returns how many it
    // gave. pulled adds up every read.
    file.read = [&](char* target, std::size_t length, std::size_t offset) {
        std::copy(archive.data() + offset, archive.data() + offset + length, target);
        pulled += length;
        return length;
    };
    webapi::FormPart notes;
    notes.name = "notes";
    notes.text = "Engine light on \xc3\xa9";

    const webapi::Response r =
        webapi::http_post_multipart(alternateApi.baseUrl(), "api/v1/diagnostics", {serial, file, notes}, "tk");
    EXPECT_EQ(r.status_code, 401) << r.error.message;  // the fake knows no such token
    const auto log = alternateApi.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tk");
    // rfind with position 0 checks only that the header begins with this text. The boundary itself
    // varies.
    EXPECT_EQ(log[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(log[0].parts.size(), 3u);
    EXPECT_EQ(log[0].parts[0].name, "original_serial");
    EXPECT_EQ(log[0].parts[0].content, "21012345");
    EXPECT_EQ(log[0].parts[1].name, "file");
    EXPECT_EQ(log[0].parts[1].filename, "kx_info-0012345.tar.gz");
    // The comparison is made with == inside EXPECT_TRUE so that a failure does not print two
    // strings of over 3 MiB.
    EXPECT_TRUE(log[0].parts[1].content == archive);
    EXPECT_EQ(log[0].parts[2].content, notes.text);
    // The check is at least the archive size, not equal to it, so the file's bytes may be read
    // more than once without failing the test.
    EXPECT_GE(pulled, archive.size());
}

}  // namespace WebApiTransport_test
