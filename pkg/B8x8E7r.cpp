/*
 * Encodes and decodes the standard 64-character alphabet through one 256-entry reverse table built
 * at compile time. The vector overloads forward to the pointer overloads. Those build the result
 * in a local vector and swap it into output, so output is replaced whole, is empty for a null or
 * empty input, and may be the very vector that input points into. Every call returns 0.
 */
#include "pkg/B8x8E7r.h"

#include <array>

namespace pkg {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof kAlphabet == 65, "64 characters");

constexpr uint8_t kNotInAlphabet = 0xFF;

// Every byte maps to kNotInAlphabet except the 64 alphabet characters, which map to their
// position; 0xFF cannot clash because positions stop at 63.
constexpr std::array<uint8_t, 256> MakeValues() {
    std::array<uint8_t, 256> v{};
    for (auto& x : v)
        x = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return v;
}

constexpr std::array<uint8_t, 256> kValues = MakeValues();

} // namespace

int Base64Value(uint8_t c) {
    return kValues[c] == kNotInAlphabet ? -1 : kValues[c];
}

int B8x8E7r::encode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    const size_t length = input.size();
    return encode(input.data(), length, output);
}

int B8x8E7r::decode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    const size_t length = input.size();
    return decode(input.data(), length, output);
}

int B8x8E7r::encode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) {
    std::vector<uint8_t> text;
    if (input != nullptr && length != 0) {
        text.reserve((length + 2) / 3 * 4);
        size_t i = 0;
        // Each 3 bytes become one 24-bit group, cut into four 6-bit indices, most significant
        // first.
        for (; i + 3 <= length; i += 3) {
            const uint32_t g = (uint32_t(input[i]) << 16) | (uint32_t(input[i + 1]) << 8) | input[i + 2];
            text.push_back(kAlphabet[g >> 18]);
            text.push_back(kAlphabet[(g >> 12) & 63]);
            text.push_back(kAlphabet[(g >> 6) & 63]);
            text.push_back(kAlphabet[g & 63]);
        }
        const size_t rest = length - i;
        if (rest != 0) {
            // For a 2-byte tail such as 0x4D 0x61, g is 0x4D6100, giving indices 19, 22 and 4 and
            // the text "TWE="; a 1-byte tail gives two characters and "==".
            const uint32_t g = (uint32_t(input[i]) << 16) | (rest == 2 ? uint32_t(input[i + 1]) << 8 : 0);
            text.push_back(kAlphabet[g >> 18]);
            text.push_back(kAlphabet[(g >> 12) & 63]);
            text.push_back(rest == 2 ? kAlphabet[(g >> 6) & 63] : '=');
            text.push_back('=');
        }
    }
    output.swap(text);
    return 0;
}

int B8x8E7r::decode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) {
    std::vector<uint8_t> bytes;
    if (input != nullptr && length != 0) {
        size_t end = 0;
        // Only the leading run of alphabet characters is decoded, so the first '=' or other
        // foreign byte ends the input.
        while (end < length && kValues[input[end]] != kNotInAlphabet)
            ++end;
        bytes.reserve(end / 4 * 3 + 2);
        uint32_t group = 0;
        int held = 0;
        for (size_t i = 0; i < end; ++i) {
            group = (group << 6) | kValues[input[i]];
            if (++held == 4) {
                bytes.push_back(uint8_t(group >> 16));
                bytes.push_back(uint8_t(group >> 8));
                bytes.push_back(uint8_t(group));
                group = 0;
                held = 0;
            }
        }
        // Leftover characters carry 12 or 18 bits, and the shifts drop the padding bits. For
        // "TWE", group is 79236: 79236 >> 10 is 0x4D, and 79236 >> 2 truncates to 0x61.
        if (held == 2) {
            bytes.push_back(uint8_t(group >> 4));
        } else if (held == 3) {
            bytes.push_back(uint8_t(group >> 10));
            bytes.push_back(uint8_t(group >> 2));
        }
    }
    output.swap(bytes);
    return 0;
}

} // namespace pkg
