#pragma once
// One device packet: a 7-byte header (mode, big-endian length of payload plus 4,
// flags, command), the payload, and a big-endian CRC-32/JAMCRC trailer over header
// and payload. The framer holds one header's fields; the command layer resets it
// before every request and then sets command, mode and flags directly.
#include "pkg/CRC32Checksummer.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

namespace usb {

class PacketFramer {
public:
    static constexpr size_t kHeaderSize = 7;
    static constexpr size_t kTrailerSize = 4;

    static constexpr uint8_t kModeFramed = 1;
    static constexpr uint8_t kModePlain = 2;

    static constexpr uint8_t kFlagError = 0x01;      // device-side only; never built
    static constexpr uint8_t kFlagEnciphered = 0x04;  // payload enciphered (replies)
    static constexpr uint8_t kFlagLarge = 0x08;       // payload above kLargeThreshold

    static constexpr uint32_t kLargeThreshold = 0x80000;

    // The large flag of a request: only the data commands 0x08, 0x0A and 0x2D, and
    // only for payloads longer than kLargeThreshold (exactly the threshold is not).
    static bool isLargeRequest(uint8_t command, uint64_t payloadSize);

    // What the trailer of the last parsed reply showed. A mismatch is only worth a
    // log line: the reply is accepted all the same, as the device may rely on that.
    enum class Trailer : uint8_t {
        Absent,    // fewer bytes than the length field promised, or length below 4
        Match,
        Mismatch,
    };

    PacketFramer();

    // mode 2 (plain), length 0, flags 0, command 1.
    void reset();

    // Build header + payload + trailer into `out` and set `length` to payload + 4.
    // Refused (false, `out` untouched) while `flags` carries the error bit, or when
    // the payload cannot be described by the 32-bit length field.
    bool buildFromStream(std::istream& request, std::vector<uint8_t>& out);  // whole stream
    bool buildFromBytes(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);
    bool buildFromMemory(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

    void writeHeader(std::ostream& out) const;
    // Puts the current header in front of `bytes` (a reassembled reply gets its header back).
    void prependHeader(std::vector<uint8_t>& bytes) const;

    // Exactly 7 bytes, else false with the fields unchanged.
    bool parseHeader(const uint8_t* bytes, size_t size);
    bool parseHeader(const std::vector<uint8_t>& bytes);

    // Reply payload into `out` (emptied first): the bytes after the header, cut at
    // the length field, less the 4 trailer bytes. False, with `out` empty, for a
    // packet under 7 bytes or one that carries the error bit.
    bool parseReply(const std::vector<uint8_t>& packet, std::stringstream& out);

    // Where the reply payload lies, without copying it; same rules as parseReply.
    bool locatePayload(const std::vector<uint8_t>& packet, size_t& offset, size_t& size);
    bool locatePayload(const uint8_t* packet, size_t packetSize, size_t& offset, size_t& size);

    // Trailer check of the last parseReply/locatePayload (Absent after anything else).
    Trailer trailer() const { return trailer_; }

    uint8_t mode;
    uint32_t length;
    uint8_t flags;
    uint8_t command;

private:
    void headerBytes(uint8_t* out) const;
    bool build(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    void checkTrailer(const uint8_t* packet, size_t packetSize);

    pkg::CRC32Checksummer checksummer_;
    Trailer trailer_ = Trailer::Absent;
};

} // namespace usb
