/*
 * Keeps the single device-token session and the stored authenticator in file-local globals guarded
 * by session_mutex. A token is earned in order: get_challenge fetches a challenge, read_handshake
 * checks the device's handshake text, send_handshake PATCHes it, and parse_token_reply maps the
 * reply to an AuthResult. Only a 202 carrying a token and a positive lifetime replaces the
 * session, and it replaces it whole. send_authenticated reads the token through get_valid_token,
 * runs the authenticator through reauthenticate when the token is missing or refused, and drops a
 * refused token. Expiry is measured on a steady clock that tests may shift.
 */
#include "webapi/TokenSession.h"

#include "webapi/WebApiJson.h"

#include <atomic>

namespace webapi {

// Outside the anonymous namespace because the header declares it extern; it guards g_session and
// g_authenticator.
std::mutex session_mutex;

namespace {

TokenSession g_session;
Authenticator g_authenticator;
// Nanoseconds added to the steady clock by Now(). It is atomic so the test hook can set it while
// other threads read it.
std::atomic<long long> g_clockOffsetNs{0};

// Every expiry is stored and compared through this clock. A token issued with a 3600 s lifetime
// looks expired as soon as the offset is set to one hour.
std::chrono::steady_clock::time_point Now() {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(g_clockOffsetNs.load());
}

// Only lowercase hex counts: uppercase digits fail, and so does a string of 31 or 33 characters.
bool IsLowerHex32(const std::string& s) {
    if (s.size() != 32)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

bool read_challenge_reply(const Response& reply, std::string& challenge) {
    Json::Value doc;
    // A non-200 reply, or a body that is malformed or an array, fails here before the challenge
    // output is touched.
    if (reply.error || reply.status_code != 200 || !parse_object(reply.text, doc))
        return false;
    std::string text;
    const bool isText = read_text(doc, "challenge", text);
    challenge = text;
    return isText && IsLowerHex32(text);
}

bool request_challenge(const std::string& base, std::string& challenge, std::string& issuing_base) {
    const Response r = http_get(base, "api/v1/challenge");
    if (r.error)
        return false;
    // Set before the reply is judged. get_challenge uses it to tell a refusal (set) from a
    // transport error (still empty).
    issuing_base = base;
    return read_challenge_reply(r, challenge);
}

bool get_challenge(std::string& challenge, std::string& issuing_base) {
    // Cleared first, so a transport error at the alternate leaves it empty and the check below
    // falls through to the default base.
    issuing_base.clear();
    const std::string alternate = alternate_base_url();
    if (!alternate.empty()) {
        if (request_challenge(alternate, challenge, issuing_base))
            return true;
        if (issuing_base == alternate)
            return false;  // the alternate answered: its refusal is final
    }
    return request_challenge(default_base_url(), challenge, issuing_base);
}

bool read_handshake(const std::string& handshake, std::string& board_revision) {
    board_revision.clear();
    Json::Value doc;
    if (!parse_object(handshake, doc) || !doc.isMember("comms_version") || !doc.isMember("challenge") ||
        !doc.isMember("tag"))
        return false;
    // A handshake without "kestrix" is still accepted, with an empty board revision. A
    // board_revision of the wrong type also gives an empty revision instead of rejecting the
    // handshake.
    const Json::Value& kestrix = member(doc, "kestrix");
    if (kestrix.isObject() && !read_text(kestrix, "board_revision", board_revision))
        board_revision.clear();
    return true;
}

AuthResult send_handshake(const std::string& base, const std::string& serial, const std::string& handshake) {
    // An empty handshake counts as a refusal, not an invalid handshake, and nothing is sent.
    if (handshake.empty())
        return kAuthRefused;
    std::string boardRevision;
    if (!read_handshake(handshake, boardRevision))
        return kAuthInvalidHandshake;
    return parse_token_reply(http_patch(base, "api/v1/kestrixs", handshake), base, serial, boardRevision);
}

AuthResult parse_token_reply(const Response& reply, const std::string& base, const std::string& serial,
                             const std::string& board_revision) {
    if (reply.error)
        return kAuthNoTransport;
    // Checked before 401 and 202, so any status from 500 up is a server error, whatever its body.
    if (reply.status_code > 499)
        return kAuthServerError;
    Json::Value doc;
    const bool isObject = parse_object(reply.text, doc);
    // The 401 body is optional: a non-object body or a missing "error" leaves error empty and
    // gives kAuthRefused.
    if (reply.status_code == 401) {
        std::string error;
        if (isObject && !read_text(doc, "error", error))
            error.clear();
        if (error == "challenge_expired")
            return kAuthChallengeExpired;
        if (error == "invalid_handshake")
            return kAuthInvalidHandshake;
        return kAuthRefused;
    }
    // Only 202 issues a token; a 200 or a 201 is treated as a refusal.
    if (reply.status_code != 202)
        return kAuthRefused;
    std::string token;
    int lifetime = 0;
    // expires_in must be a JSON integer: 3600.5 or "3600" fails read_int and gives
    // kAuthBadTokenReply.
    if (!isObject || !read_text(doc, "token", token) || !read_int(doc, "expires_in", lifetime) ||
        token.empty() || lifetime <= 0)
        return kAuthBadTokenReply;
    TokenSession next;
    next.serial = serial;
    next.token = token;
    next.base_url = base;
    next.board_revision = board_revision;
    // In 64 bits: a lifetime of hours overflows 32-bit nanoseconds.
    next.expiry = Now() + std::chrono::seconds(static_cast<long long>(lifetime));
    // The new session is built completely before the lock is taken, so readers never see a token
    // paired with another device's serial or base.
    std::lock_guard<std::mutex> g(session_mutex);
    g_session = std::move(next);
    return kAuthIssued;
}

bool get_valid_token(std::string& base, std::string& token) {
    std::lock_guard<std::mutex> g(session_mutex);
    // With the 60 s margin, a token 60 s or less from expiry counts as absent. For example, a
    // token issued with expires_in 60 is never used.
    if (g_session.token.empty() || g_session.expiry - Now() <= kTokenMargin)
        return false;
    base = g_session.base_url;
    token = g_session.token;
    return true;
}

bool session_is_for_serial(const std::string& original_serial) {
    std::string base, token;
    // Going through get_valid_token means an expired session matches no serial. The mutex is taken
    // again afterwards because get_valid_token holds it only for its own read.
    if (!get_valid_token(base, token))
        return false;
    std::lock_guard<std::mutex> g(session_mutex);
    return g_session.serial == original_serial;
}

bool session_is_for_serial(const DeviceReport& report) { return session_is_for_serial(report.original_serial); }
bool session_is_for_serial(const FirmwareQuery& query) { return session_is_for_serial(query.original_serial); }

std::string report_board_revision(const std::string& original_serial, const std::string& given) {
    // A non-empty given revision always wins, even when the session's device stated another.
    if (!given.empty() || !session_is_for_serial(original_serial))
        return given;
    std::lock_guard<std::mutex> g(session_mutex);
    return g_session.board_revision;
}

std::string report_board_revision(const FirmwareQuery& query, const std::string& given) {
    return report_board_revision(query.original_serial, given);
}

void clear_device_token() {
    std::lock_guard<std::mutex> g(session_mutex);
    g_session = TokenSession();
}

void set_authenticator(const Authenticator& authenticator) {
    std::lock_guard<std::mutex> g(session_mutex);
    g_authenticator = authenticator;
}

void clear_authenticator() {
    std::lock_guard<std::mutex> g(session_mutex);
    g_authenticator = nullptr;
}

bool reauthenticate() {
    Authenticator copy;
    {
        std::lock_guard<std::mutex> g(session_mutex);
        copy = g_authenticator;
    }
    // Outside the mutex: the authenticator's own handshake stores the new token.
    return copy ? copy() : false;
}

Response send_authenticated(const RequestFunction& request) {
    std::string base, token;
    // A missing or near-expiry token gets one authenticator run. If that still leaves no usable
    // token, the request is never sent.
    if (!get_valid_token(base, token) && !(reauthenticate() && get_valid_token(base, token))) {
        Response none;
        none.status_code = 401;
        return none;
    }
    // request runs at most twice per call: here, and once more after a renewal that follows a 401.
    Response reply = request(base, token);
    if (reply.status_code == 401) {
        std::string newBase, newToken;
        if (reauthenticate() && get_valid_token(newBase, newToken)) {
            // Updated so that the cleanup below compares against the token that was refused last.
            token = newToken;
            reply = request(newBase, newToken);
        }
    }
    if (reply.status_code == 401) {
        // Only the refused token goes: one another thread stored meanwhile stays.
        std::lock_guard<std::mutex> g(session_mutex);
        if (g_session.token == token)
            g_session = TokenSession();
    }
    return reply;
}

TokenSession session_copy() {
    std::lock_guard<std::mutex> g(session_mutex);
    return g_session;
}

#ifdef KX_TEST_BUILD
namespace test {
void SetClockOffset(std::chrono::nanoseconds offset) { g_clockOffsetNs = offset.count(); }
} // namespace test
#endif

} // namespace webapi
