/*
 * Builds a device-record archive in memory in the layout the reader parses. The constructor writes
 * the header, each write appends little-endian bytes to out_, and release hands the buffer over.
 */
#include "usb/records/ArchiveWriter.h"

#include "usb/records/ArchiveError.h"

#include <cstring>

namespace usb::archive {

ArchiveWriter::ArchiveWriter() {
    out_.reserve(64);
    writeU32(kSignatureLength);
    // A 4-byte length, 22 signature bytes, five single bytes and the 4-byte int 1 make the 35-byte
    // header.
    out_.insert(out_.end(), kSignature, kSignature + kSignatureLength);
    writeU8(kLibraryVersion);
    writeU8(kIntSize);
    writeU8(kLongSize);
    writeU8(kFloatSize);
    writeU8(kDoubleSize);
    writeU32(1);
}

void ArchiveWriter::writeU8(uint8_t v) { out_.push_back(v); }

void ArchiveWriter::writeU16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
}

void ArchiveWriter::writeU32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out_.push_back(static_cast<uint8_t>(v >> shift));
}

void ArchiveWriter::writeU64(uint64_t v) {
    writeU32(static_cast<uint32_t>(v));
    writeU32(static_cast<uint32_t>(v >> 32));
}

void ArchiveWriter::writeF32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    writeU32(bits);
}

void ArchiveWriter::writeCount(size_t count) {
    // A larger count would be cut down by the cast and no longer match the data written after it.
    if (count > UINT32_MAX)
        throw archive_error(ARCHIVE_LENGTH_ERROR, "too many elements for an archive count");
    writeU32(static_cast<uint32_t>(count));
}

void ArchiveWriter::writeText(const std::string& text) {
    writeByteVector(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ArchiveWriter::writeByteVector(const uint8_t* data, size_t size) {
    writeCount(size);
    out_.insert(out_.end(), data, data + size);
}

uint8_t ArchiveWriter::writeClassHeader(ClassId id) {
    const uint8_t version = CurrentVersion(id);
    const uint32_t bit = 1u << static_cast<size_t>(id);
    // This mirrors readClassHeader: the first object of a class gets the flag and version, and
    // later objects share them.
    if (!(seenClasses_ & bit)) {
        writeU8(0);  // tracking flag
        writeU8(version);
        seenClasses_ |= bit;
    }
    return version;
}

} // namespace usb::archive
