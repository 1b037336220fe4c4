/*
 * Produces the simulated device's answer to a challenge: a tag computed as HMAC-SHA256 over the
 * challenge, then a compact JSON object carrying the challenge, tag, serial and board revision.
 * HandshakeText calls HandshakeTag, so both sides that share the key compute the same tag.
 */
#include "sim/Handshake.h"

#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <json/json.h>

#include <cstdio>

namespace sim {

namespace {
// Test-only; real devices hold their own secret.
constexpr char kTestKey[] = "kxsim-handshake-test-key";
} // namespace

std::string HandshakeTag(const std::string& challenge) {
    // sizeof minus one keys the MAC with the key's characters without its terminating NUL.
    CryptoPP::HMAC<CryptoPP::SHA256> mac(reinterpret_cast<const CryptoPP::byte*>(kTestKey),
                                          sizeof(kTestKey) - 1);
    std::string digest;
    // The source pumps all input at once; the chained filters are owned by it, and HexEncoder's
    // false gives lowercase digits.
    CryptoPP::StringSource source(
        challenge, true,
        new CryptoPP::HashFilter(mac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest),
                                                               false)));
    return digest;
}

std::string HandshakeText(const std::string& challenge, uint32_t originalSerial,
                          const std::string& boardRevision) {
    char serial[9];
    // Nine bytes hold eight uppercase, zero-padded hex digits plus the NUL: 0x1A2B becomes
    // "00001A2B".
    std::snprintf(serial, sizeof serial, "%08X", originalSerial);
    Json::Value root(Json::objectValue);
    root["comms_version"] = 1;
    root["challenge"] = challenge;
    root["tag"] = HandshakeTag(challenge);
    root["serial"] = serial;
    root["kestrix"]["board_revision"] = boardRevision;
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer emit the object on a single line.
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

} // namespace sim
