#pragma once
// CRC-32/JAMCRC: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF and no
// final exclusive-or (the bitwise complement of the common CRC-32). No bytes give
// 0xFFFFFFFF.
#include "pkg/Checksummer.h"

namespace pkg {

class CRC32Checksummer : public Checksummer {
public:
    // Running form: start from kInitial and feed the bytes piece by piece; the
    // running value after the last piece is the checksum (there is no final step).
    static constexpr uint32_t kInitial = 0xFFFFFFFFu;
    static uint32_t update(uint32_t running, const uint8_t* data, size_t length);

    ~CRC32Checksummer() override = default;
    uint32_t checksum(const std::vector<uint8_t>& data) const override;
    uint32_t checksum(const uint8_t* data, const size_t& length) const override;
    uint32_t checksumFile(const std::string& path) const override;
};

} // namespace pkg
