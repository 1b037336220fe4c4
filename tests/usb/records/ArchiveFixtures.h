#pragma once
// Hand-written archive bytes for the record tests: the fixed header and a way to
// join literal pieces, so every expected archive reads as the byte layout it is.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kxtest {

using Bytes = std::vector<uint8_t>;

// 4-byte length 22, "serialization::archive", library version 3, sizes 4 4 4 8, int 1.
inline const Bytes kArchiveHeader = {
    0x16, 0x00, 0x00, 0x00,
    's', 'e', 'r', 'i', 'a', 'l', 'i', 'z', 'a', 't', 'i', 'o', 'n', ':', ':',
    'a', 'r', 'c', 'h', 'i', 'v', 'e',
    0x03, 0x04, 0x04, 0x04, 0x08,
    0x01, 0x00, 0x00, 0x00,
};

// The characters of a text, without its length.
inline Bytes Chars(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An archive: the header followed by the pieces.
inline Bytes Archive(std::initializer_list<Bytes> pieces) {
    Bytes out = kArchiveHeader;
    for (const Bytes& p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace kxtest
