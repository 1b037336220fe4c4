#pragma once
// Checksum of a byte block; the device packet trailer uses the CRC-32 form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pkg {

class Checksummer {
public:
    virtual ~Checksummer() = default;
    virtual uint32_t checksum(const std::vector<uint8_t>& data) const = 0;
    virtual uint32_t checksum(const uint8_t* data, const size_t& length) const = 0;
    // Whole file in binary mode; a file that cannot be opened counts as no bytes.
    virtual uint32_t checksumFile(const std::string& path) const = 0;
};

} // namespace pkg
