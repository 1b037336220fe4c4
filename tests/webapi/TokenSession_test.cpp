// The device-token session: how a handshake reply is read, which challenges are
// accepted, how long a token is used, and how authenticated requests renew and forget it.
#include "webapi/TokenSession.h"

#include "tests/webapi/WebApiFixture.h"

#include <vector>

namespace TokenSession_test {

using sim::servers::ScriptedReply;
using webapi::Response;

// The fixture adds nothing to the shared fake web API setup.
class TokenSessionTest : public kxtest::WebApiTest {};

// Builds a reply with only a status and a body, with no transport error, for feeding straight to
// `parse_token_reply`.
Response Reply(long status, const std::string& body) {
    Response r;
    r.status_code = status;
    r.text = body;
    return r;
}

// Each case's expected code goes with its label. Only a 202 with a string token and a positive
// lifetime that fits in 32 bits stores a session; a 200 carrying the same members is refused.
TEST_F(TokenSessionTest, TokenReplyDecisionTable) {
    Response transport;
    transport.error.code = webapi::ErrorCode::TimedOut;
    struct Case {
        const char* what;
        Response reply;
        webapi::AuthResult expect;
    };
    const std::vector<Case> cases = {
        {"no reply", transport, 6},
        {"server error", Reply(500, "{\"token\":\"t\",\"expires_in\":100}"), 5},
        {"expired challenge", Reply(401, "{\"error\":\"challenge_expired\"}"), 1},
        {"invalid handshake", Reply(401, "{\"error\":\"invalid_handshake\"}"), 2},
        {"other 401", Reply(401, "{\"error\":\"nope\"}"), 4},
        {"401 not json", Reply(401, "<html>"), 4},
        {"401 error of the wrong type", Reply(401, "{\"error\":7}"), 4},
        {"202 no token", Reply(202, "{\"expires_in\":100}"), 3},
        {"202 zero lifetime", Reply(202, "{\"token\":\"t\",\"expires_in\":0}"), 3},
        {"202 negative lifetime", Reply(202, "{\"token\":\"t\",\"expires_in\":-5}"), 3},
        {"202 lifetime as text", Reply(202, "{\"token\":\"t\",\"expires_in\":\"100\"}"), 3},
        {"202 token as number", Reply(202, "{\"token\":12,\"expires_in\":100}"), 3},
        {"202 lifetime beyond 32 bits", Reply(202, "{\"token\":\"t\",\"expires_in\":99999999999}"), 3},
        {"202 an array", Reply(202, "[1]"), 3},
        {"200", Reply(200, "{\"token\":\"t\",\"expires_in\":100}"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing before each case keeps a leftover session from hiding a token that should not
        // have been stored.
        webapi::clear_device_token();
        EXPECT_EQ(webapi::parse_token_reply(c.reply, "https://b", "0000abcd", "r1"), c.expect);
        EXPECT_TRUE(webapi::session_copy().token.empty());
    }

    // A lifetime of hours: the expiry must not wrap (it would in 32-bit nanoseconds).
    ASSERT_EQ(webapi::parse_token_reply(Reply(202, "{\"token\":\"tk\",\"expires_in\":7200}"), "https://b",
                                        "0000abcd", "r1"), 0);
    const webapi::TokenSession s = webapi::session_copy();
    EXPECT_EQ(s.token, "tk");
    EXPECT_EQ(s.base_url, "https://b");
    EXPECT_EQ(s.serial, "0000abcd");
    EXPECT_EQ(s.board_revision, "r1");
    // 7200 s is 7.2e12 ns, far beyond the roughly 4.29e9 that 32 bits hold, so an expiry between
    // 7190 and 7200 s ahead shows that no wrap occurred.
    const auto left = s.expiry - std::chrono::steady_clock::now();
    EXPECT_GT(left, std::chrono::seconds(7190));
    EXPECT_LE(left, std::chrono::seconds(7200));
}

// Once an alternate base is set, any reply from it, even a bad one, settles the challenge: `base`
// names the alternate and the default API is never asked. Only 32 lower-case hexadecimal digits
// are accepted.
TEST_F(TokenSessionTest, ChallengeMustBe32LowercaseHexDigitsAndAnAnsweringAlternateIsFinal) {
    sim::servers::FakeWebApi alternate(sim::servers::Scheme::Http);
    const std::string good(32, 'a');
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"valid", 200, "{\"challenge\":\"" + good + "\"}", true},
        {"uppercase", 200, "{\"challenge\":\"" + std::string(32, 'A') + "\"}", false},
        {"31 digits", 200, "{\"challenge\":\"" + std::string(31, 'a') + "\"}", false},
        {"33 digits", 200, "{\"challenge\":\"" + std::string(33, 'a') + "\"}", false},
        {"not hex", 200, "{\"challenge\":\"" + std::string(32, 'g') + "\"}", false},
        {"a number", 200, "{\"challenge\":12}", false},
        {"an array", 200, "[\"" + good + "\"]", false},
        {"not json", 200, "challenge", false},
        {"404", 404, "{\"challenge\":\"" + good + "\"}", false},
    };
    webapi::set_alternate_base_url(alternate.baseUrl());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api.clearLog();
        alternate.script("GET", "api/v1/challenge", ScriptedReply{c.status, c.body, 0, false, ""});
        std::string challenge, base;
        EXPECT_EQ(webapi::get_challenge(challenge, base), c.ok);
        EXPECT_EQ(base, alternate.baseUrl());
        if (c.ok) {
            EXPECT_EQ(challenge, good);
        }
        EXPECT_EQ(api.count("GET", "api/v1/challenge"), 0);
    }

    // No reply from the alternate: the default base issues the challenge.
    int gonePort = 0;
    {
        // Closing this server at the end of the scope leaves its port with nothing listening, so
        // the alternate gives no reply at all.
        sim::servers::FakeWebApi gone(sim::servers::Scheme::Http);
        gonePort = gone.port();
    }
    webapi::set_alternate_base_url("http://127.0.0.1:" + std::to_string(gonePort));
    std::string challenge, base;
    EXPECT_TRUE(webapi::get_challenge(challenge, base));
    EXPECT_EQ(base, api.baseUrl());
}

// A token counts as valid only while more than 60 s remain. With a 3600 s lifetime, 3539 s later
// leaves 61 s (valid) and 3540 s later leaves 60 s (not valid). A 61 s token is valid at once but
// not 2 s later, and 60 s or 30 s never is.
TEST_F(TokenSessionTest, ATokenIsUsedOnlyWhileItHoldsMoreThanAMinute) {
    struct Case {
        int lifetime;
        int secondsLater;
        bool valid;
    };
    const std::vector<Case> cases = {{3600, 0, true}, {3600, 3539, true}, {3600, 3540, false},
                                     {61, 0, true},   {61, 2, false},     {60, 0, false},
                                     {30, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lifetime) + " s, " + std::to_string(c.secondsLater) + " s later");
        // The clock offset goes back to zero before the handshake so that the expiry is computed
        // from the unshifted time; moving it afterwards ages the token.
        webapi::test::SetClockOffset(std::chrono::nanoseconds(0));
        api.setTokenLifetime(c.lifetime);
        ASSERT_EQ(handshake(), 0);  // stored even when too short to use
        webapi::test::SetClockOffset(std::chrono::seconds(c.secondsLater));
        std::string base, token;
        EXPECT_EQ(webapi::get_valid_token(base, token), c.valid);
        // The serial check and the borrowed board revision follow the same validity rule: an
        // expired session lends no "rev-A", an explicit revision is always returned, and another
        // serial gets "".
        EXPECT_EQ(webapi::session_is_for_serial("21012345"), c.valid);
        EXPECT_FALSE(webapi::session_is_for_serial("21012346"));
        EXPECT_EQ(webapi::report_board_revision("21012345", ""), c.valid ? "rev-A" : "");
        EXPECT_EQ(webapi::report_board_revision("21012345", "given"), "given");
        EXPECT_EQ(webapi::report_board_revision("21012346", ""), "");
    }
}

TEST_F(TokenSessionTest, AuthenticatedSendsRenewOnceAndForgetAStillRefusedToken) {
    int sent = 0;
    std::vector<std::string> tokensSent;
    const webapi::RequestFunction post = [&](const std::string& base, const std::string& token) {
        ++sent;
        tokensSent.push_back(token);
        return webapi::http_post(base, "api/v1/firmware/update_check", "{}\n", token);
    };

    // No token, no authenticator: nothing is sent, a made-up 401 comes back.
    Response r = webapi::send_authenticated(post);
    // The made-up 401 carries no transport error, and no request reaches the API.
    EXPECT_EQ(r.status_code, 401);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(api.requests().empty());

    // No token, an authenticator: a token is earned first.
    webapi::set_authenticator(countingAuthenticator());
    // `authRuns` counts authenticator calls; here one handshake comes before the single send.
    r = webapi::send_authenticated(post);
    EXPECT_EQ(r.status_code, 200);
    EXPECT_EQ(authRuns, 1);
    EXPECT_EQ(sent, 1);

    // The web API forgets the token: 401, renewal, then 200 with the new token kept.
    const std::string first = webapi::session_copy().token;
    // After revocation the old token gets a 401, one renewal follows, and the resend with the new
    // token succeeds, so three sends have been made in all.
    api.revokeTokens();
    r = webapi::send_authenticated(post);
    EXPECT_EQ(r.status_code, 200);
    EXPECT_EQ(authRuns, 2);
    ASSERT_EQ(sent, 3);
    EXPECT_EQ(tokensSent[1], first);
    EXPECT_NE(tokensSent[2], first);
    EXPECT_EQ(webapi::session_copy().token, tokensSent[2]);

    // 401 to the renewed token as well: the session is emptied.
    api.script("POST", "api/v1/firmware/update_check", ScriptedReply{401, "{}", 0, false, ""}, 2);
    // Both the old and the renewed token are refused, so the count of sends rises by 2 to 5 and
    // the count of renewals by 1 to 3. A second renewal is never tried, and the session is
    // emptied.
    r = webapi::send_authenticated(post);
    EXPECT_EQ(r.status_code, 401);
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(authRuns, 3);
    EXPECT_TRUE(webapi::session_copy().token.empty());

    // A token stored meanwhile by someone else survives the refusal of the old one.
    ASSERT_EQ(handshake(), 0);
    webapi::clear_authenticator();
    // With no authenticator, the single scripted 401 is not followed by a renewal.
    api.script("POST", "api/v1/firmware/update_check", ScriptedReply{401, "{}", 0, false, ""}, 1);
    const webapi::RequestFunction racing = [&](const std::string& base, const std::string& token) {
        Response reply = post(base, token);
        EXPECT_EQ(handshake(), 0);  // another worker renews while this reply travels
        return reply;
    };
    // The token is captured before the send. The racing function stores a newer token before the
    // reply returns, so the refusal must clear the session only if it still holds the refused
    // token.
    const std::string refused = webapi::session_copy().token;
    r = webapi::send_authenticated(racing);
    EXPECT_EQ(r.status_code, 401);
    const std::string kept = webapi::session_copy().token;
    EXPECT_FALSE(kept.empty());
    EXPECT_NE(kept, refused);
}

}  // namespace TokenSession_test
