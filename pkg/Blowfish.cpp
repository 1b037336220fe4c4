/*
 * Builds a key's subkeys and S-boxes by the standard Blowfish schedule.
 */
#include "pkg/Blowfish.h"

#include "pkg/BlowfishTables.h"

#include <cstring>

namespace pkg {

void Blowfish::setKey(const uint8_t* key, size_t length) {
    std::memcpy(p_, blowfish::kInitialP, sizeof p_);
    std::memcpy(s_, blowfish::kInitialS, sizeof s_);
    size_t at = 0;
    // Key bytes are read cyclically, big-endian, four to a subkey: a 5-byte key abcde gives abcd,
    // eabc, deab.
    for (uint32_t& p : p_) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            word = (word << 8) | key[at];
            at = at + 1 == length ? 0 : at + 1;
        }
        p ^= word;
    }
    uint32_t l = 0, r = 0;
    // A zero block is enciphered repeatedly, and each result replaces the next two entries, so
    // later rounds already use updated tables.
    for (int i = 0; i < 18; i += 2) {
        encrypt(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_) {
        for (int i = 0; i < 256; i += 2) {
            encrypt(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

} // namespace pkg
