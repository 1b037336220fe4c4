#pragma once
// The web API client pointed at a fake web API over https (the test CA trusted), with
// an empty token session and short request time-outs; and a handshake helper that
// answers the fake's challenge as the simulated device would.
#include "Util/ProductData.h"
#include "platform/http/TlsTrust.h"
#include "sim/Handshake.h"
#include "sim/servers/FakeWebApi.h"
#include "webapi/TokenSession.h"
#include "webapi/WebApiTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kxtest {

class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::http::SetTestCaFile(sim::servers::TestCertificates::Shared().trusted().caFile);
        ASSERT_TRUE(product::SetOverride("WebApiHost", "127.0.0.1:" + std::to_string(api.port())));
        webapi::set_alternate_base_url(std::string());
        webapi::test::SetRequestTimeout(std::chrono::milliseconds(3000));
        webapi::clear_device_token();
        webapi::clear_authenticator();
    }
    void TearDown() override {
        webapi::clear_device_token();
        webapi::clear_authenticator();
        webapi::test::SetClockOffset(std::chrono::nanoseconds(0));
        webapi::test::SetRequestTimeout(std::chrono::milliseconds(0));
        webapi::set_alternate_base_url(std::string());
        product::ClearOverrides();
        platform::http::SetTestCaFile(std::string());
    }

    // One challenge and answer against the fake, as the simulated device answers it.
    webapi::AuthResult handshake(const std::string& serial = "21012345", const std::string& board = "rev-A") {
        std::string challenge, base;
        if (!webapi::get_challenge(challenge, base))
            return webapi::kAuthNoTransport;
        return webapi::send_handshake(base, serial, sim::HandshakeText(challenge, 0x21012345u, board));
    }
    // An authenticator that earns a new token and counts its runs.
    webapi::Authenticator countingAuthenticator() {
        return [this] {
            ++authRuns;
            return handshake() == webapi::kAuthIssued;
        };
    }

    sim::servers::FakeWebApi api{sim::servers::Scheme::Https};
    int authRuns = 0;
};

// The same set-up inside another fixture (a simulated device's, say): call SetUp and
// TearDown from that fixture's own.
struct WebApiPart : WebApiTest {
    void TestBody() override {}
    using WebApiTest::SetUp;
    using WebApiTest::TearDown;
    using WebApiTest::api;
};

} // namespace kxtest
