/*
 * Parses a little-endian device-record archive from a borrowed buffer. The constructor checks the
 * header at once, so any reader that exists has passed it. Every typed read then takes its bytes
 * through take, the only place that compares against the end. Class headers are read once per
 * class, and their version is cached for later objects of that class.
 */
#include "usb/records/ArchiveReader.h"

#include <cstring>

namespace usb::archive {

namespace {

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

ArchiveReader::ArchiveReader(const uint8_t* data, size_t size)
    : data_(data), size_(data ? size : 0) {
    readHeader();
}

const uint8_t* ArchiveReader::take(size_t n) {
    // Comparing n with the bytes left means pos_ + n never wraps, and pos_ never passes size_.
    if (n > size_ - pos_)
        throw archive_error(ARCHIVE_STREAM_ERROR, "archive ends before the data it describes");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

void ArchiveReader::readHeader() {
    // The header order is fixed: signature length, signature, library version, four size bytes,
    // then an int holding 1.
    if (readU32() != kSignatureLength ||
        std::memcmp(take(kSignatureLength), kSignature, kSignatureLength) != 0)
        throw archive_error(ARCHIVE_INVALID_SIGNATURE, "invalid signature");
    if (readU8() > kLibraryVersion)
        throw archive_error(ARCHIVE_UNSUPPORTED_VERSION, "unsupported version");
    const uint8_t* sizes = take(4);
    if (sizes[0] > kIntSize || sizes[1] > kLongSize || sizes[2] > kFloatSize ||
        sizes[3] > kDoubleSize)
        throw archive_error(ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT, "incompatible native format");
    if (readU32() != 1)
        throw archive_error(ARCHIVE_INCOMPATIBLE_NATIVE_FORMAT, "incompatible native format");
}

uint8_t ArchiveReader::readU8() { return *take(1); }

uint16_t ArchiveReader::readU16() {
    const uint8_t* p = take(2);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t ArchiveReader::readU32() { return LoadLe32(take(4)); }

uint64_t ArchiveReader::readU64() {
    const uint8_t* p = take(8);
    // Low word first: bytes 01 02 03 04 05 06 07 08 give 0x0807060504030201.
    return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(p + 4)) << 32;
}

float ArchiveReader::readF32() {
    uint32_t bits = readU32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string ArchiveReader::readText() {
    uint32_t n = readCount(1);
    const uint8_t* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

void ArchiveReader::skipText() { take(readCount(1)); }

std::vector<uint8_t> ArchiveReader::readByteVector() {
    uint32_t n = readCount(1);
    const uint8_t* p = take(n);
    return std::vector<uint8_t>(p, p + n);
}

std::vector<char> ArchiveReader::readCharVector() {
    uint32_t n = readCount(1);
    const char* p = reinterpret_cast<const char*>(take(n));
    return std::vector<char>(p, p + n);
}

uint32_t ArchiveReader::readCount(size_t minElementSize) {
    uint32_t n = readU32();
    // With 10 bytes left and minElementSize 20, 10 / 20 is 0, so any count above 0 is refused; a
    // minElementSize of 0 skips the check.
    if (minElementSize != 0 && n > remaining() / minElementSize)
        throw archive_error(ARCHIVE_LENGTH_ERROR, "archive count larger than its data");
    return n;
}

uint8_t ArchiveReader::readClassHeader(ClassId id) {
    const auto index = static_cast<size_t>(id);
    // Each ClassId has one bit, and all seven fit in the 32-bit mask.
    const uint32_t bit = 1u << index;
    if (!(seenClasses_ & bit)) {
        (void)readU8();  // tracking flag: objects are never shared, so it changes nothing
        classVersions_[index] = readU8();
        seenClasses_ |= bit;
    }
    return classVersions_[index];
}

} // namespace usb::archive
