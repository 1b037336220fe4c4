#pragma once
// One reply of the simulated Kestrix at the transport level, with the ways it can be
// made wrong on purpose.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace sim {

struct ReplySpec {
    // Fills `size` payload bytes starting at `offset` (large replies are made as they
    // are read, never held whole).
    using Generator = std::function<void(uint64_t offset, uint8_t* out, size_t size)>;

    uint8_t command = 1;
    uint8_t extraFlags = 0;  // e.g. 0x01, the error flag
    bool enciphered = false;
    bool large = false;
    std::vector<uint8_t> payload;
    uint64_t generatedSize = 0;  // > 0: the payload has this size and comes from `generator`
    Generator generator;         // default: PatternByte
    uint32_t counterStart = 0x00012340;

    // Faults.
    bool silent = false;                     // no reply at all
    std::optional<uint32_t> lengthField;     // sent in place of the true length field
    std::optional<uint16_t> padField;        // sent in place of the true pad count
    std::optional<uint8_t> modeByte;         // header mode byte (default: the request's)
    std::optional<bool> framed;              // chunking (default: as the request came)
    uint64_t truncateAfter = std::numeric_limits<uint64_t>::max();  // packet bytes sent
    bool corruptTrailer = false;
    size_t extraBytes = 0;                   // bytes after the packet, in its last transfer
    bool dropMarker = false;                 // framed chunks without 0xC0 0xBB
    // What every read gets once the reply's bytes are out (a cut-off reply included),
    // until the next request: a time-out, an empty read, an 8-byte chunk without the
    // framed marker, or the marker alone.
    enum class Stall : uint8_t { Timeout, Empty, Unmarked, MarkerOnly };
    Stall afterReply = Stall::Timeout;

    uint64_t payloadSize() const { return generatedSize ? generatedSize : payload.size(); }

    static ReplySpec Plain(std::vector<uint8_t> bytes, uint8_t command = 1);
    static ReplySpec Enciphered(std::vector<uint8_t> bytes, uint32_t counterStart = 0x00012340);
    // A large reply of `size` pattern bytes.
    static ReplySpec Large(uint64_t size, bool enciphered);
};

// The default payload byte at `offset`: a pattern that repeats only every 251 bytes
// and shifts every 64 KiB, so misplaced or dropped bytes show.
inline uint8_t PatternByte(uint64_t offset) {
    return static_cast<uint8_t>((offset % 251) ^ ((offset >> 16) * 7));
}
void FillPattern(uint64_t offset, uint8_t* out, size_t size);

} // namespace sim
