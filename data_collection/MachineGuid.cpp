/*
 * Derives a per-program GUID-shaped identity from the host's machine id. The id text is trimmed
 * and parsed as a 16-byte key, and an HMAC-SHA256 of the fixed program id is computed with that
 * key. The first 16 digest bytes are then stamped as a version 4 UUID and formatted.
 * GetMachineGuid tries two files in order and stops at the first one whose text derives.
 */
#include "data_collection/MachineGuid.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <cstdio>
#include <fstream>

namespace kxm_data_collection {

namespace {

// A namespace for this program's derived ids; public, not a secret.
constexpr char kProgramId[] = "5d0c7a4e-2f61-4b8e-9a37-c1e8f04b6d29";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool DeriveMachineGuid(const std::string& machineId, std::string& guid) {
    std::string text = machineId;
    // Strips any trailing run of line feeds and carriage returns, so "...\r\n" and "...\n" both
    // leave the bare digits, while other whitespace still fails the length test.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.size() != 32)
        return false;
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) {
        const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // Two digits make one byte, high digit first: "a3" gives 10*16+3 = 163.
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    CryptoPP::HMAC<CryptoPP::SHA256> mac(key, sizeof key);
    unsigned char digest[CryptoPP::SHA256::DIGESTSIZE];
    // The program id's terminating zero is left out of the message.
    mac.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(kProgramId), sizeof kProgramId - 1);
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);  // version 4
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char out[40];
    // Only bytes 0 to 15 of the 32-byte digest are printed, grouped 8-4-4-4-12 into 36 characters.
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                  digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    guid = out;
    return true;
}

void GetMachineGuid(bool& found, std::string& guid) {
    found = false;
    guid.clear();
    // A file that is missing, empty or malformed falls through to the next path; if neither file
    // derives, found stays false and guid stays empty.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && DeriveMachineGuid(line, guid)) {
            found = true;
            return;
        }
    }
}

} // namespace kxm_data_collection
