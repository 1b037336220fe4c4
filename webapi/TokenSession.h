#pragma once
// The program's one device-token session with the web API: which device earned the
// token, the token, the base URL that issued it, and until when it holds. The token
// is earned by a challenge that the connected device answers; authenticated requests
// carry it, renew it once when the web API answers 401, and forget a token that the
// web API keeps refusing.
//
// One mutex guards the session and the stored authenticator; it is held only to copy
// or compare, never during a request. The token is never logged.
#include "webapi/WebApiRecords.h"
#include "webapi/WebApiTransport.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace webapi {

struct TokenSession {
    std::string serial;  // original serial of the device that earned the token
    std::string token;   // empty: no session
    std::string base_url;
    std::string board_revision;
    std::chrono::steady_clock::time_point expiry{};
};

// Returns true when it has established a new session.
using Authenticator = std::function<bool()>;
// Builds and sends one request with the base URL and token given.
using RequestFunction = std::function<Response(const std::string& base, const std::string& token)>;

extern std::mutex session_mutex;

// A token that expires sooner than this is no longer used.
constexpr std::chrono::seconds kTokenMargin{60};

// GET base/api/v1/challenge. A transport error leaves both outputs untouched; any
// HTTP reply stores base as the issuing base. True only for a 200 object whose
// "challenge" is 32 lowercase hex digits; the challenge output gets the member's text
// whenever the reply is a 200 object.
bool request_challenge(const std::string& base, std::string& challenge, std::string& issuing_base);
// The challenge reply's reader: the rule above, for a reply already received.
bool read_challenge_reply(const Response& reply, std::string& challenge);
// The alternate base first when one is set; the default only after a transport error
// there (or with no alternate).
bool get_challenge(std::string& challenge, std::string& issuing_base);
// The device's handshake text: true when it is a JSON object with "comms_version",
// "challenge" and "tag"; `board_revision` gets the text of "kestrix"."board_revision"
// (empty when there is none).
bool read_handshake(const std::string& handshake, std::string& board_revision);
// PATCHes the device's handshake, unchanged, to base/api/v1/kestrixs.
AuthResult send_handshake(const std::string& base, const std::string& serial, const std::string& handshake);
// Reads the handshake reply; on 0 the session has been replaced whole.
AuthResult parse_token_reply(const Response& reply, const std::string& base, const std::string& serial,
                             const std::string& board_revision);

// True with base and token copied when a token is stored and expires more than the
// margin from now; otherwise false with the outputs untouched.
bool get_valid_token(std::string& base, std::string& token);
bool session_is_for_serial(const std::string& original_serial);
bool session_is_for_serial(const DeviceReport& report);
bool session_is_for_serial(const FirmwareQuery& query);
// The given board revision, or, when it is empty and the session belongs to this
// serial, the board revision the device stated in its handshake.
std::string report_board_revision(const std::string& original_serial, const std::string& given);
std::string report_board_revision(const FirmwareQuery& query, const std::string& given);

void clear_device_token();
void set_authenticator(const Authenticator& authenticator);
void clear_authenticator();
// Runs a copy of the stored authenticator outside the mutex; false when none.
bool reauthenticate();

// One request with the current token: renews a missing token once, renews once more
// after a 401 and resends, and forgets the token the web API still refuses. Without
// any token it sends nothing and answers a made-up 401.
Response send_authenticated(const RequestFunction& request);

// A copy of the session (tests and diagnostics; never log the token).
TokenSession session_copy();

#ifdef KX_TEST_BUILD
namespace test {
// Moves the session's clock forward by `offset` (0 restores the real clock).
void SetClockOffset(std::chrono::nanoseconds offset);
} // namespace test
#endif

} // namespace webapi
