// The token session earned by the simulated Kestrix from the fake web API, end to end:
// the device answers the challenge (command 0x34), the reports go out, expired
// challenges, short-lived tokens and revoked tokens are renewed through the device,
// and nothing secret reaches the log.
#include "kestrix_manager/device/KXConnectionOnline.h"

#include "tests/kestrix_manager/device/KXConnectionSim.h"
#include "tests/webapi/WebApiFixture.h"
#include "webapi/FirmwareRequests.h"
#include "webapi/Reports.h"

#include <regex>

namespace SusSession_simtest {

using sim::servers::ScriptedReply;

class SusSessionSim : public kxtest::ConnectionSimTest {
protected:
    void SetUp() override {
        kxtest::ConnectionSimTest::SetUp();
        web.SetUp();
    }
    void TearDown() override {
        web.TearDown();
        kxtest::ConnectionSimTest::TearDown();
    }
    kxtest::WebApiPart web;
    sim::servers::FakeWebApi& api() { return web.api; }

    // The authenticator the firmware check installs.
    void installAuthenticator() {
        webapi::set_authenticator([this] {
            ++renewals;
            return connection->isConnected() &&
                   kxm_data_collection::EstablishSusSession(*connection) == webapi::kAuthIssued;
        });
    }
    std::string serial() { return kxm_data_collection::FormatOriginalSerial(*connection); }
    webapi::FirmwareQuery query() {
        webapi::FirmwareQuery q;
        q.original_serial = serial();
        q.updater_type = "usb";
        return q;
    }
    void expectNoSecretLogged() {
        const webapi::TokenSession s = webapi::session_copy();
        for (const auto& line : log()) {
            if (!s.token.empty()) {
                EXPECT_EQ(line.find(s.token), std::string::npos) << line;
            }
            EXPECT_FALSE(std::regex_search(line, std::regex("tok[0-9]+-"))) << line;
            for (const auto& r : api().requests())
                if (r.path == "api/v1/kestrixs" && r.body.find("\"tag\"") != std::string::npos) {
                    EXPECT_EQ(line.find(r.body.substr(r.body.find("\"tag\""), 40)), std::string::npos) << line;
                }
        }
    }
    int renewals = 0;
};

TEST_F(SusSessionSim, TheDeviceEarnsATokenForItsOwnSerialAndTheReportsGoOut) {
    makeDevice();
    ASSERT_TRUE(connection->getInfo());
    EXPECT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthIssued);
    EXPECT_TRUE(logged("kxm_data_collection::EstablishSusSession: VREX API Authentication: device token issued"));
    EXPECT_TRUE(webapi::session_is_for_serial(serial()));
    const webapi::TokenSession s = webapi::session_copy();
    EXPECT_EQ(s.serial, serial());
    EXPECT_EQ(s.base_url, api().baseUrl());
    EXPECT_EQ(s.board_revision, kx().profile().infoString3);
    EXPECT_EQ(api().count("GET", "api/v1/challenge"), 1);

    // The device report, as the connection reads the device, byte for byte on the wire.
    webapi::DeviceReport report;
    kxm_data_collection::BuildDeviceReport(report, *connection);
    EXPECT_EQ(report.original_serial, serial());
    EXPECT_EQ(report.board_revision, kx().profile().infoString3);
    EXPECT_EQ(report.part_number.rfind("KX3-", 0), 0u) << report.part_number;
    webapi::send_device_report(report);
    const auto sent = api().requests().back();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.path, "api/v1/kestrixs");
    EXPECT_EQ(sent.body, webapi::device_report_json(report));
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    expectNoSecretLogged();
}

TEST_F(SusSessionSim, ChallengesRefusedOrUnansweredEndTheAttempt) {
    makeDevice();
    ASSERT_TRUE(connection->getInfo());
    // Three expired challenges in a row: three attempts, then 1.
    api().script("PATCH", "api/v1/kestrixs", ScriptedReply{401, "{\"error\":\"challenge_expired\"}", 0, false, ""},
                 3);
    EXPECT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthChallengeExpired);
    EXPECT_EQ(api().count("GET", "api/v1/challenge"), 3);
    EXPECT_TRUE(logged("kxm_data_collection::EstablishSusSession: VREX API Authentication: handshake failed (1)"));
    EXPECT_TRUE(webapi::session_copy().token.empty());

    // Two expired, then the third is accepted.
    api().clearLog();
    api().script("PATCH", "api/v1/kestrixs", ScriptedReply{401, "{\"error\":\"challenge_expired\"}", 0, false, ""},
                 2);
    EXPECT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthIssued);
    EXPECT_EQ(api().count("GET", "api/v1/challenge"), 3);

    // No challenge to be had.
    webapi::clear_device_token();
    clearLog();
    api().script("GET", "api/v1/challenge", ScriptedReply{503, "{}", 0, false, ""});
    EXPECT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthNoTransport);
    EXPECT_TRUE(logged("kxm_data_collection::EstablishSusSession: VREX API Authentication: unable to get a challenge"));

    // A device running its updater does not answer.
    makeDevice(kxtest::Profile("updater"));
    clearLog();
    EXPECT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthInvalidHandshake);
    EXPECT_TRUE(logged(
        "kxm_data_collection::EstablishSusSession: VREX API Authentication: Kestrix did not answer the challenge"));
    EXPECT_TRUE(webapi::session_copy().token.empty());
}

TEST_F(SusSessionSim, ShortLivedAndRevokedTokensAreRenewedThroughTheDevice) {
    makeDevice();
    ASSERT_TRUE(connection->getInfo());
    installAuthenticator();
    api().setTokenLifetime(61);
    api().setUpdateCheckReply(200, "{\"update_available\":true,\"version\":\"1.6.0.0\",\"revision\":2}");
    ASSERT_EQ(kxm_data_collection::EstablishSusSession(*connection), webapi::kAuthIssued);
    const std::string first = webapi::session_copy().token;

    // Two seconds later the token holds less than a minute: renewed before the check.
    webapi::test::SetClockOffset(std::chrono::seconds(2));
    webapi::UpdateCheckResult result;
    ASSERT_TRUE(webapi::firmware_update_check(query(), result));
    EXPECT_EQ(result.version, "1.6.0.0");
    EXPECT_EQ(renewals, 1);
    const std::string second = webapi::session_copy().token;
    EXPECT_NE(second, first);
    EXPECT_EQ(api().requests().back().header("Authorization"), "Bearer " + second);

    // The web API revokes it: 401, renewal through the device, then 200.
    api().revokeTokens();
    api().clearLog();
    ASSERT_TRUE(webapi::firmware_update_check(query(), result));
    EXPECT_EQ(renewals, 2);
    std::vector<std::string> seen;
    for (const auto& r : api().requests())
        seen.push_back(r.method + " " + r.path);
    EXPECT_EQ(seen, (std::vector<std::string>{"POST api/v1/firmware/update_check", "GET api/v1/challenge",
                                              "PATCH api/v1/kestrixs", "POST api/v1/firmware/update_check"}));
    EXPECT_TRUE(webapi::session_is_for_serial(serial()));

    // Renewal impossible (no challenge to be had): the refused token is forgotten.
    api().revokeTokens();
    api().script("GET", "api/v1/challenge", ScriptedReply{503, "{}", 0, false, ""});
    webapi::UpdateFetchResult fetch;
    EXPECT_FALSE(webapi::firmware_update_fetch(query(), fetch));
    EXPECT_TRUE(fetch.unauthorized);
    EXPECT_TRUE(webapi::session_copy().token.empty());
    expectNoSecretLogged();
}

}  // namespace SusSession_simtest
