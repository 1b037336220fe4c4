#pragma once
// Base64 on the standard alphabet. Encoding pads with "=" and breaks no lines.
// Decoding stops, without error, at the first "=" or the first character outside
// the alphabet; a last group of 2 or 3 characters gives 1 or 2 bytes, a single
// last character none. Neither direction fails.
#include "pkg/E7r.h"

namespace pkg {

// The value (0 to 63) of a character of the alphabet; -1 for any other byte.
int Base64Value(uint8_t c);

class B8x8E7r : public E7r {
public:
    ~B8x8E7r() override = default;
    int encode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) override;
    int encode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) override;
    int decode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) override;
    int decode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) override;
};

} // namespace pkg
