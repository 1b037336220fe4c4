#pragma once
// A stream cipher that transforms bytes in place; enciphering and deciphering are
// the same operation.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkg {

class StreamEncrypter {
public:
    virtual ~StreamEncrypter() = default;
    virtual void crypt(uint8_t* data, size_t length) = 0;
    virtual void crypt(std::vector<uint8_t>& data) = 0;
};

} // namespace pkg
