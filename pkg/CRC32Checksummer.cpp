#include "pkg/CRC32Checksummer.h"

#include "Util/FileHandler.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace pkg {

uint32_t CRC32Checksummer::update(uint32_t running, const uint8_t* data, size_t length) {
    if (data == nullptr)
        return running;
    // zlib keeps the complemented register, so complement on the way in and out.
    uLong crc = static_cast<uLong>(~running);
    const size_t maxPiece = std::numeric_limits<uInt>::max();
    while (length > 0) {
        const size_t piece = std::min(length, maxPiece);
        crc = crc32(crc, data, static_cast<uInt>(piece));
        data += piece;
        length -= piece;
    }
    return ~static_cast<uint32_t>(crc);
}

uint32_t CRC32Checksummer::checksum(const std::vector<uint8_t>& data) const {
    const size_t length = data.size();
    return checksum(data.data(), length);
}

uint32_t CRC32Checksummer::checksum(const uint8_t* data, const size_t& length) const {
    return update(kInitial, data, length);
}

uint32_t CRC32Checksummer::checksumFile(const std::string& path) const {
    util::FileHandler file(path, "rb");
    std::vector<char> bytes;
    if (file.IsOpen())
        file.ReadAll(bytes);
    return update(kInitial, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace pkg
