/*
 * Produces the bytes of one reply packet on request, in pieces, without first building the whole
 * packet. A large generated reply therefore needs only one 512-byte unit of buffer. The
 * constructor fixes the layout once and writes the header fields: head size, body size with cipher
 * padding, length field, and the stop point after truncation and extra bytes. produce then moves
 * pos_ through the head, the body, the CRC trailer and any filler, feeding each head and body byte
 * into a running JAMCRC. body takes payload bytes from the stored vector or from a generator. For
 * an enciphered reply it enciphers a whole unit at once and caches it by index, so several small
 * reads within one unit encipher it only once.
 */
#include "sim/ReplyEncoder.h"

#include "sim/SimCrc.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Each byte depends only on its absolute offset, so any split of the reads into chunks gives the
// same bytes.
void FillPattern(uint64_t offset, uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i)
        out[i] = PatternByte(offset + i);
}

ReplySpec ReplySpec::Plain(std::vector<uint8_t> bytes, uint8_t command) {
    ReplySpec r;
    r.payload = std::move(bytes);
    r.command = command;
    return r;
}

ReplySpec ReplySpec::Enciphered(std::vector<uint8_t> bytes, uint32_t counterStart) {
    ReplySpec r;
    r.payload = std::move(bytes);
    r.enciphered = true;
    r.counterStart = counterStart;
    return r;
}

// Only a size is stored and no payload vector; body bytes come from the generator or from
// FillPattern.
ReplySpec ReplySpec::Large(uint64_t size, bool enciphered) {
    ReplySpec r;
    r.generatedSize = size;
    r.large = true;
    r.enciphered = enciphered;
    return r;
}

ReplyEncoder::ReplyEncoder(ReplySpec spec, uint8_t requestMode) : spec_(std::move(spec)) {
    const uint64_t n = spec_.payloadSize();
    uint8_t flags = spec_.extraFlags;
    uint64_t length;
    if (spec_.enciphered) {
        // Pads the plaintext to whole units. For example, n=1000 gives a pad of 24, a body of
        // 1024, a length field of 1034 and a packet of 13+1024+4 = 1041 bytes.
        const uint64_t pad = (SimCipher::kUnit - n % SimCipher::kUnit) % SimCipher::kUnit;
        bodySize_ = n + pad;
        headSize_ = 13;
        // The length counts the 6 counter and pad bytes, the body and the 4-byte trailer. Like the
        // plain length below, it leaves out the first 7 header bytes.
        length = 6 + bodySize_ + 4;
        flags |= 0x04;
        PutBE32(head_.data() + 7, spec_.counterStart);
        // padField can write a pad count that differs from the real one; either value is cut to 16
        // bits.
        PutBE16(head_.data() + 11, static_cast<uint16_t>(spec_.padField.value_or(uint16_t(pad))));
        cipher_ = std::make_unique<SimCipher>();
        unit_.resize(SimCipher::kUnit);
    } else {
        bodySize_ = n;
        length = n + 4;
    }
    if (spec_.large)
        flags |= 0x08;
    // Optional spec fields replace the mode byte and the length field. Otherwise the request's
    // mode is echoed and the computed length is used.
    head_[0] = spec_.modeByte.value_or(requestMode);
    PutBE32(head_.data() + 1, spec_.lengthField.value_or(static_cast<uint32_t>(length)));
    head_[5] = flags;
    head_[6] = spec_.command;
    packetSize_ = headSize_ + bodySize_ + 4;
    // truncateAfter caps how many bytes are sent, and extraBytes adds filler after the trailer.
    end_ = std::min(packetSize_ + spec_.extraBytes, spec_.truncateAfter);
    // The CRC covers only head and body bytes, as they are produced.
    crc_ = kJamCrcInitial;
}

void ReplyEncoder::body(uint64_t offset, uint8_t* out, size_t size) {
    const uint64_t n = spec_.payloadSize();
    if (!spec_.enciphered) {
        // A nonzero generatedSize means the bytes are generated, by the spec's generator or else
        // by FillPattern. The offset is counted from the start of the body.
        if (spec_.generatedSize)
            (spec_.generator ? spec_.generator : FillPattern)(offset, out, size);
        else
            std::memcpy(out, spec_.payload.data() + offset, size);
        return;
    }
    while (size > 0) {
        const uint64_t k = offset / SimCipher::kUnit;
        // unitIndex_ starts at ~0, so the first read always fills a unit.
        if (k != unitIndex_) {
            const uint64_t start = k * SimCipher::kUnit;
            // Only the part of the unit that lies inside the payload is filled; the rest stays
            // zero and is enciphered as padding. For example, with n=1000, unit 1 starts at 512,
            // so 488 plaintext bytes are followed by 24 zeros.
            const size_t plain = start < n ? static_cast<size_t>(std::min<uint64_t>(SimCipher::kUnit, n - start)) : 0;
            std::fill(unit_.begin(), unit_.end(), 0);
            if (plain) {
                if (spec_.generatedSize)
                    (spec_.generator ? spec_.generator : FillPattern)(start, unit_.data(), plain);
                else
                    std::memcpy(unit_.data(), spec_.payload.data() + start, plain);
            }
            // Unit k starts at counter counterStart + 512k, cut to 32 bits, so the counter wraps.
            cipher_->unit(unit_.data(), static_cast<uint32_t>(spec_.counterStart + k * SimCipher::kUnit));
            unitIndex_ = k;
        }
        const size_t in = static_cast<size_t>(offset % SimCipher::kUnit);
        // Takes bytes only up to the end of the current unit; a read that crosses a unit boundary
        // loops and loads the next unit.
        const size_t take = std::min(size, SimCipher::kUnit - in);
        std::memcpy(out, unit_.data() + in, take);
        out += take;
        offset += take;
        size -= take;
    }
}

size_t ReplyEncoder::produce(uint8_t* out, size_t max) {
    size_t done = 0;
    while (done < max && pos_ < end_) {
        uint8_t* o = out + done;
        size_t room = static_cast<size_t>(std::min<uint64_t>(max - done, end_ - pos_));
        size_t n;
        if (pos_ < headSize_) {
            n = std::min<size_t>(room, headSize_ - static_cast<size_t>(pos_));
            std::memcpy(o, head_.data() + pos_, n);
            crc_ = JamCrc(crc_, o, n);
        } else if (pos_ < headSize_ + bodySize_) {
            n = static_cast<size_t>(std::min<uint64_t>(room, headSize_ + bodySize_ - pos_));
            body(pos_ - headSize_, o, n);
            crc_ = JamCrc(crc_, o, n);
        } else if (pos_ < packetSize_) {
            // The trailer is fixed when its first byte is produced, because by then every head and
            // body byte has been fed into crc_. Later reads in the middle of the trailer reuse
            // trailer_. If truncation ends the packet before the trailer, the trailer is never
            // computed.
            if (pos_ == headSize_ + bodySize_)
                PutBE32(trailer_, spec_.corruptTrailer ? ~crc_ : crc_);
            n = std::min<size_t>(room, static_cast<size_t>(packetSize_ - pos_));
            std::memcpy(o, trailer_ + (pos_ - headSize_ - bodySize_), n);
        } else {
            n = room;
            // Filler bytes after the trailer are 0xEE and are not part of the CRC.
            std::memset(o, 0xEE, n);
        }
        pos_ += n;
        done += n;
    }
    return done;
}

std::vector<uint8_t> ReplyEncoder::Encode(const ReplySpec& spec, uint8_t requestMode) {
    ReplyEncoder e(spec, requestMode);
    // The buffer is sized to the bytes still to send, then shrunk to the count that produce
    // returns.
    std::vector<uint8_t> out(static_cast<size_t>(e.remaining()));
    out.resize(e.produce(out.data(), out.size()));
    return out;
}

} // namespace sim
