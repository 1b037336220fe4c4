#pragma once
// Reader of one device-record archive held in memory. Every read goes through one
// bounds check; truncation, impossible counts and a wrong header raise archive_error.
// The reader does not own the bytes; they must outlive it.
#include "usb/records/ArchiveError.h"
#include "usb/records/ArchiveFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usb::archive {

class ArchiveReader {
public:
    // Checks the 35-byte header; throws archive_error when it is wrong or short.
    ArchiveReader(const uint8_t* data, size_t size);
    explicit ArchiveReader(const std::vector<uint8_t>& bytes)
        : ArchiveReader(bytes.data(), bytes.size()) {}

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    int32_t readI32() { return static_cast<int32_t>(readU32()); }
    uint64_t readU64();
    float readF32();

    // A text: 4-byte length, then the bytes.
    std::string readText();
    // Moves past a text without keeping it.
    void skipText();
    // A byte vector: 4-byte count, then the bytes.
    std::vector<uint8_t> readByteVector();
    std::vector<char> readCharVector();

    // A 4-byte element count, refused when the remaining bytes cannot hold that many
    // elements of at least minElementSize bytes each.
    uint32_t readCount(size_t minElementSize);

    // The class version in effect for the next object of a class: read from its class
    // header on the class's first occurrence, remembered for later objects.
    uint8_t readClassHeader(ClassId id);

    size_t remaining() const { return size_ - pos_; }
    size_t position() const { return pos_; }

private:
    // The one bounds check: returns the next n bytes and moves past them.
    const uint8_t* take(size_t n);
    void readHeader();

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t seenClasses_ = 0;
    uint8_t classVersions_[kClassCount] = {};
};

} // namespace usb::archive
