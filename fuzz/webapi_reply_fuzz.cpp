// The web API's replies on arbitrary server answers, through every reader: the
// challenge, the handshake's token reply, the update check with its pending
// operations, the update fetch with its file lists; and the device's handshake text.
// No crash and no exception, whatever the nesting, numbers or types; a reply taken as
// good has the shape its reader promises.
//
// Input: byte 0 picks the status (and, with its top bit, a transport error in its
// place); the rest is the body.
#include "fuzz/support/Check.h"
#include "webapi/FirmwareRequests.h"
#include "webapi/TokenSession.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool LowerHex32(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const long kStatuses[] = {200, 202, 401, 404, 500, 201, 0, 302};
    webapi::Response reply;
    if (size > 0) {
        reply.status_code = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
        if (data[0] & 0x80) {
            reply.status_code = 0;
            reply.error.code = webapi::ErrorCode::TimedOut;
        }
        reply.text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }

    std::string challenge;
    if (webapi::read_challenge_reply(reply, challenge))
        Check(reply.status_code == 200 && LowerHex32(challenge));

    webapi::clear_device_token();
    const webapi::AuthResult auth = webapi::parse_token_reply(reply, "https://b", "0000abcd", "r1");
    Check(auth >= webapi::kAuthIssued && auth <= webapi::kAuthNoTransport);
    const webapi::TokenSession session = webapi::session_copy();
    Check((auth == webapi::kAuthIssued) == !session.token.empty());
    if (auth == webapi::kAuthIssued)
        Check(reply.status_code == 202 && session.base_url == "https://b" && session.serial == "0000abcd");
    webapi::clear_device_token();

    webapi::UpdateCheckResult check;
    if (webapi::read_update_check_reply(reply, check))
        Check(reply.status_code == 200 && check.error.empty());
    else if (reply.status_code != 404)
        Check(check.error.empty());

    webapi::UpdateFetchResult fetch;
    const bool fetched = webapi::read_update_fetch_reply(reply, fetch);
    Check(fetch.unauthorized == (!reply.error && reply.status_code == 401));
    if (fetched)
        Check(reply.status_code == 200);

    std::string board;
    if (webapi::read_handshake(reply.text, board))
        Check(reply.text.find("comms_version") != std::string::npos);
    else
        Check(board.empty());
    return 0;
}
