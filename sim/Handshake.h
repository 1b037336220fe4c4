#pragma once
// The answer the simulated Kestrix gives to a web API challenge (command 0x34). The real
// scheme belongs to the device and the server; this one is shared only by the simulated
// device and the test web API server: the tag is the HMAC-SHA256 of the challenge under
// a test key. The program itself passes the text through untouched.
#include <cstdint>
#include <string>

namespace sim {

// Lowercase hex HMAC-SHA256 of the challenge under the test key.
std::string HandshakeTag(const std::string& challenge);

// A JSON object with "comms_version", "challenge", "tag", "serial" (the original serial,
// 8 hex digits) and "kestrix": {"board_revision"}.
std::string HandshakeText(const std::string& challenge, uint32_t originalSerial,
                          const std::string& boardRevision);

} // namespace sim
