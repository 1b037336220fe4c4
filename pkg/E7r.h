#pragma once
// A codec between two byte buffers. Results: 0 success, -1 failure. The output
// vector is always overwritten, never appended to; the vector overloads only
// forward the vector's data and size.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkg {

class E7r {
public:
    virtual ~E7r() = default;
    virtual int encode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) = 0;
    virtual int encode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) = 0;
    virtual int decode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) = 0;
    virtual int decode(const uint8_t* input, const size_t& length, std::vector<uint8_t>& output) = 0;
};

} // namespace pkg
