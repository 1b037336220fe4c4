#pragma once
// Writer of one device-record archive: the 35-byte header first, then what the records
// write. Class headers go before the first object of each class only.
#include "usb/records/ArchiveFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usb::archive {

class ArchiveWriter {
public:
    ArchiveWriter();

    void writeU8(uint8_t v);
    void writeU16(uint16_t v);
    void writeU32(uint32_t v);
    void writeI32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }
    void writeU64(uint64_t v);
    void writeF32(float v);

    void writeText(const std::string& text);
    void writeByteVector(const uint8_t* data, size_t size);
    // A 4-byte count; throws archive_error when it does not fit.
    void writeCount(size_t count);

    // Writes the class header on the class's first occurrence; returns the version
    // that the class's body is written in.
    uint8_t writeClassHeader(ClassId id);

    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t> release() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
    uint32_t seenClasses_ = 0;
};

} // namespace usb::archive
