/*
 * Runs the web API challenge and handshake for the connected device and writes the outcome to the
 * link log. Each attempt fetches a fresh challenge, has the device answer it, and sends that
 * answer together with the serial. Only an expired-challenge result repeats the loop, up to three
 * attempts in all.
 */
#include "data_collection/SusSession.h"

#include "usb/LinkLog.h"
#include "webapi/TokenSession.h"

namespace kxm_data_collection {

namespace {
void Log(const std::string& message) {
    usb::LinkLog("kxm_data_collection::EstablishSusSession: VREX API Authentication: " + message);
}
} // namespace

webapi::AuthResult EstablishSusSession(usb::USBManagerBase* device, const std::string& originalSerial) {
    if (!device)
        return webapi::kAuthNoTransport;
    // Starting from the expired result lets the loop condition admit the first attempt.
    webapi::AuthResult result = webapi::kAuthChallengeExpired;
    for (int attempt = 0; attempt < 3 && result == webapi::kAuthChallengeExpired; ++attempt) {
        std::string challenge, base;
        // A failed fetch or an empty answer returns at once, without the summary log line below.
        if (!webapi::get_challenge(challenge, base)) {
            Log("unable to get a challenge");
            return webapi::kAuthNoTransport;
        }
        std::string handshake;
        if (!device->answerChallenge(challenge, handshake) || handshake.empty()) {
            Log("Kestrix did not answer the challenge");
            return webapi::kAuthInvalidHandshake;
        }
        result = webapi::send_handshake(base, originalSerial, handshake);
    }
    // Any other result, including a challenge that is still expired after the third attempt, is
    // logged with its number.
    Log(result == webapi::kAuthIssued ? std::string("device token issued")
                                      : "handshake failed (" + std::to_string(result) + ")");
    return result;
}

} // namespace kxm_data_collection
