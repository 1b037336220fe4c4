#pragma once
// Turns a ReplySpec into the bytes of its packet, in order, as they are asked for:
// header, for an enciphered reply the counter start and pad count, the payload
// (enciphered in 512-byte units, plaintext padded to whole units), the CRC trailer,
// and any extra bytes. Independent of the host's packet code.
#include "sim/SimReply.h"
#include "sim/SimCipher.h"

#include <array>
#include <cstdint>
#include <memory>

namespace sim {

class ReplyEncoder {
public:
    ReplyEncoder(ReplySpec spec, uint8_t requestMode);

    // Next bytes of the packet (up to `max`); 0 when all were produced.
    size_t produce(uint8_t* out, size_t max);
    uint64_t remaining() const { return end_ - pos_; }
    // Every byte of the packet, for small replies and golden tests.
    static std::vector<uint8_t> Encode(const ReplySpec& spec, uint8_t requestMode = 2);

    const ReplySpec& spec() const { return spec_; }
    uint8_t modeByte() const { return head_[0]; }

private:
    void body(uint64_t offset, uint8_t* out, size_t size);

    ReplySpec spec_;
    std::array<uint8_t, 13> head_{};  // header and cipher prefix
    size_t headSize_ = 7;
    uint64_t bodySize_ = 0;          // payload, or ciphertext with its padding
    uint64_t packetSize_ = 0;        // head + body + trailer
    uint64_t end_ = 0;               // bytes to send (truncation and extras applied)
    uint64_t pos_ = 0;
    uint32_t crc_;
    uint8_t trailer_[4] = {};
    std::unique_ptr<SimCipher> cipher_;
    std::vector<uint8_t> unit_;       // current enciphered unit
    uint64_t unitIndex_ = ~0ull;
};

} // namespace sim
