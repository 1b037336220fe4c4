// The fake web API speaks the server's side of the contract: challenges it issued,
// answered by the simulated device, buy a token; the token opens the authenticated
// paths until it expires or is revoked; scripted replies come first.
#include "sim/servers/FakeWebApi.h"
#include "sim/Handshake.h"
#include "webapi/WebApiJson.h"
#include "webapi/WebApiTransport.h"

#include <gtest/gtest.h>

namespace FakeWebApi_test {

using namespace sim::servers;

// Parses text as a JSON object and reads one member as text. Text that is not a JSON object gives
// an empty string.
std::string Member(const std::string& text, const char* key) {
    Json::Value v;
    std::string out;
    if (webapi::parse_object(text, v))
        webapi::read_text(v, key, out);
    return out;
}

TEST(FakeWebApi, ChallengeAnsweredByTheSimulatedDeviceBuysATokenForTheAuthenticatedPaths) {
    FakeWebApi api(Scheme::Http);
    // The token lifetime set here is what the token reply reports as expires_in.
    api.setTokenLifetime(61);
    const std::string base = api.baseUrl();

    const webapi::Response c = webapi::http_get(base, "api/v1/challenge");
    ASSERT_EQ(c.status_code, 200);
    const std::string challenge = Member(c.text, "challenge");
    // A fresh challenge is 32 lowercase hex characters.
    ASSERT_EQ(challenge.size(), 32u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The handshake is built the way the simulated device answers the challenge. PATCHing it to
    // api/v1/kestrixs returns 202 and a token.
    const std::string handshake = sim::HandshakeText(challenge, 0x21012345u, "B1");
    const webapi::Response t = webapi::http_patch(base, "api/v1/kestrixs", handshake);
    ASSERT_EQ(t.status_code, 202) << t.text;
    const std::string token = Member(t.text, "token");
    ASSERT_FALSE(token.empty());
    Json::Value reply;
    ASSERT_TRUE(webapi::parse_object(t.text, reply));
    EXPECT_EQ(reply["expires_in"].asInt(), 61);
    EXPECT_EQ(api.requests().back().body, handshake) << "logged byte for byte";

    for (const char* path : {"api/v1/firmware/update_check", "api/v1/firmware/update_fetch"}) {
        SCOPED_TRACE(path);
        // Each authenticated path accepts the token and refuses, with 401, a request with no token
        // or with the token plus one extra character.
        EXPECT_EQ(webapi::http_post(base, path, "{}\n", token).status_code, 200);
        EXPECT_EQ(webapi::http_post(base, path, "{}\n", "").status_code, 401);
        EXPECT_EQ(webapi::http_post(base, path, "{}\n", token + "x").status_code, 401);
    }
    // Sets the status and body for later update_check calls that carry a valid token.
    api.setUpdateCheckReply(404, "{\"error\":\"unknown device\"}");
    const webapi::Response check = webapi::http_post(base, "api/v1/firmware/update_check", "{}\n", token);
    EXPECT_EQ(check.status_code, 404);
    EXPECT_EQ(Member(check.text, "error"), "unknown device");

    // A challenge serves once; a tag that is not the device's answer is refused.
    const webapi::Response again = webapi::http_patch(base, "api/v1/kestrixs", handshake);
    EXPECT_EQ(again.status_code, 401);
    EXPECT_EQ(Member(again.text, "error"), "challenge_expired");
    const std::string fresh = Member(webapi::http_get(base, "api/v1/challenge").text, "challenge");
    Json::Value forged;
    ASSERT_TRUE(webapi::parse_object(sim::HandshakeText(fresh, 0x21012345u, "B1"), forged));
    // The fresh challenge's handshake is given the tag computed for the old challenge, so the tag
    // no longer answers its own challenge.
    forged["tag"] = sim::HandshakeTag(challenge);
    const webapi::Response bad = webapi::http_patch(base, "api/v1/kestrixs", webapi::write_json(forged));
    EXPECT_EQ(bad.status_code, 401);
    EXPECT_EQ(Member(bad.text, "error"), "invalid_handshake");

    // Reports need no token; a device report is no handshake.
    EXPECT_EQ(webapi::http_patch(base, "api/v1/kestrixs", "{\"kestrix\":{\"serial\":\"1\"}}\n").status_code, 200);
    EXPECT_EQ(webapi::http_patch(base, "api/v1/installs", "{\"install_id\":\"x\"}\n").status_code, 200);
    // An unknown path gets 404.
    EXPECT_EQ(webapi::http_get(base, "api/v1/nothing").status_code, 404);

    // Revoking ends every token at once, so the token bought above now gets 401.
    api.revokeTokens();
    EXPECT_EQ(webapi::http_post(base, "api/v1/firmware/update_check", "{}\n", token).status_code, 401);
}

TEST(FakeWebApi, ScriptedRepliesComeFirstForTheirCountThenTheUsualBehaviour) {
    FakeWebApi api(Scheme::Http);
    const std::string base = api.baseUrl();
    ScriptedReply upper;
    upper.body = "{\"challenge\":\"ABCDEF0123456789ABCDEF0123456789\"}";
    // The uppercase challenge is served verbatim for two GETs, and after that the generated
    // 32-character kind returns.
    api.script("GET", "api/v1/challenge", upper, 2);
    ScriptedReply failing;
    failing.status = 500;
    failing.body = "<html>oops</html>";
    // A count of 0 keeps the failing reply until clearScripts, so all three PATCHes get 500.
    api.script("PATCH", "api/v1/installs", failing, 0);

    EXPECT_EQ(webapi::http_get(base, "api/v1/challenge").text, upper.body);
    EXPECT_EQ(webapi::http_get(base, "api/v1/challenge").text, upper.body);
    EXPECT_EQ(Member(webapi::http_get(base, "api/v1/challenge").text, "challenge").size(), 32u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(webapi::http_patch(base, "api/v1/installs", "{}\n").status_code, 500);
    // count() includes requests that were answered by a script.
    EXPECT_EQ(api.count("GET", "api/v1/challenge"), 3);
    EXPECT_EQ(api.count("PATCH", "api/v1/installs"), 3);
    api.clearScripts();
    EXPECT_EQ(webapi::http_patch(base, "api/v1/installs", "{}\n").status_code, 200);
}

}  // namespace FakeWebApi_test
