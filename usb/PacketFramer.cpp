/*
 * Builds and parses device packets around the public header fields. A build copies the payload
 * behind a 7-byte header, sets length to the payload plus 4, and appends a CRC over header and
 * payload. Parsing goes the other way: locatePayload reads the header into the same fields, cuts
 * the payload at the length field and records whether the trailer matched. Because the fields are
 * shared, a parse overwrites whatever a caller had set for the next build, and each build uses the
 * mode, flags and command last set.
 */
#include "usb/PacketFramer.h"

#include <cstring>
#include <iterator>
#include <limits>

namespace usb {
namespace {

// Most significant byte first: 0x00080004 becomes the bytes 00 08 00 04.
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

bool PacketFramer::isLargeRequest(uint8_t command, uint64_t payloadSize) {
    // Command 0x08 with 0x80001 bytes is large; the same size with command 0x09, or 0x80000 bytes
    // with command 0x08, is not.
    const bool dataCommand = command == 0x08 || command == 0x0A || command == 0x2D;
    return dataCommand && payloadSize > kLargeThreshold;
}

PacketFramer::PacketFramer() {
    reset();
}

void PacketFramer::reset() {
    mode = kModePlain;
    length = 0;
    flags = 0;
    command = 1;
}

void PacketFramer::headerBytes(uint8_t* out) const {
    out[0] = mode;
    PutBE32(out + 1, length);
    out[5] = flags;
    out[6] = command;
}

bool PacketFramer::build(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (flags & kFlagError)
        return false;
    // Keeps size plus 4 within the 32-bit length field, so the largest payload is 0xFFFFFFFB
    // bytes.
    if (size > std::numeric_limits<uint32_t>::max() - kTrailerSize)
        return false;
    if (data == nullptr && size != 0)
        return false;
    // Length counts the trailer but not the header: a 10-byte payload gives length 14 and a
    // 21-byte packet.
    length = static_cast<uint32_t>(size + kTrailerSize);
    std::vector<uint8_t> packet(kHeaderSize + size + kTrailerSize);
    headerBytes(packet.data());
    if (size != 0)
        std::memcpy(packet.data() + kHeaderSize, data, size);
    const size_t covered = kHeaderSize + size;
    // The checksum covers the header too, so it is computed only after headerBytes has written the
    // final length.
    PutBE32(packet.data() + covered, checksummer_.checksum(packet.data(), covered));
    // Swapped in only on success, so `out` keeps its previous contents after any refusal above.
    out.swap(packet);
    return true;
}

bool PacketFramer::buildFromStream(std::istream& request, std::vector<uint8_t>& out) {
    if (flags & kFlagError)
        return false;
    // The whole stream from its start; a stream that cannot seek gives what is left.
    request.clear();
    request.seekg(0, std::ios::beg);
    request.clear();
    std::vector<uint8_t> payload;
    char buf[4096];
    // The last short read sets failbit, but gcount still counts its bytes, so the loop appends
    // them before stopping.
    while (request.read(buf, sizeof buf) || request.gcount() > 0)
        payload.insert(payload.end(), buf, buf + request.gcount());
    return build(payload.data(), payload.size(), out);
}

bool PacketFramer::buildFromBytes(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out) {
    return build(payload.data(), payload.size(), out);
}

bool PacketFramer::buildFromMemory(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    return build(data, length, out);
}

void PacketFramer::writeHeader(std::ostream& out) const {
    uint8_t header[kHeaderSize];
    headerBytes(header);
    out.write(reinterpret_cast<const char*>(header), kHeaderSize);
}

void PacketFramer::prependHeader(std::vector<uint8_t>& bytes) const {
    uint8_t header[kHeaderSize];
    headerBytes(header);
    bytes.insert(bytes.begin(), header, header + kHeaderSize);
}

bool PacketFramer::parseHeader(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size != kHeaderSize)
        return false;
    mode = bytes[0];
    length = GetBE32(bytes + 1);
    flags = bytes[5];
    command = bytes[6];
    return true;
}

bool PacketFramer::parseHeader(const std::vector<uint8_t>& bytes) {
    return parseHeader(bytes.data(), bytes.size());
}

// Called only after locatePayload's size check, so packetSize is at least 7. Example: packetSize
// 21 and length 14 give after 14 and covered 17, and the CRC over bytes 0-16 is compared with
// bytes 17-20.
void PacketFramer::checkTrailer(const uint8_t* packet, size_t packetSize) {
    trailer_ = Trailer::Absent;
    const size_t after = packetSize - kHeaderSize;
    if (length < kTrailerSize || after < length)
        return;
    const size_t covered = kHeaderSize + length - kTrailerSize;
    const uint32_t computed = checksummer_.checksum(packet, covered);
    trailer_ = computed == GetBE32(packet + covered) ? Trailer::Match : Trailer::Mismatch;
}

bool PacketFramer::locatePayload(const uint8_t* packet, size_t packetSize, size_t& offset,
                                 size_t& size) {
    offset = 0;
    size = 0;
    // Reset first, so a packet whose header cannot be parsed leaves the default fields rather than
    // the previous packet's.
    reset();
    trailer_ = Trailer::Absent;
    if (packet == nullptr || packetSize < kHeaderSize || !parseHeader(packet, kHeaderSize))
        return false;
    // An error reply is refused, but its header fields stay in the framer for the caller to read.
    if (flags & kFlagError)
        return false;
    const size_t after = packetSize - kHeaderSize;
    // A short packet is cut at what arrived: 12 bytes after the header with length 14 give an
    // 8-byte payload and an Absent trailer. A length of 4 or less gives an empty payload.
    const size_t m = after < length ? after : static_cast<size_t>(length);
    offset = kHeaderSize;
    size = m > kTrailerSize ? m - kTrailerSize : 0;
    checkTrailer(packet, packetSize);
    return true;
}

bool PacketFramer::locatePayload(const std::vector<uint8_t>& packet, size_t& offset, size_t& size) {
    return locatePayload(packet.data(), packet.size(), offset, size);
}

bool PacketFramer::parseReply(const std::vector<uint8_t>& packet, std::stringstream& out) {
    // Emptied and its state cleared before parsing, so a refused packet leaves `out` empty.
    out.str(std::string());
    out.clear();
    size_t offset = 0;
    size_t size = 0;
    if (!locatePayload(packet, offset, size))
        return false;
    if (size != 0)
        out.write(reinterpret_cast<const char*>(packet.data() + offset),
                  static_cast<std::streamsize>(size));
    return true;
}

} // namespace usb
