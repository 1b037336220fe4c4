#include "usb/USBCommunicator.h"

#include "Util/ProductData.h"
#include "Util/Security/SecureBuffer.h"
#include "pkg/CRC32Checksummer.h"
#include "pkg/UpdateStream.h"
#include "usb/LinkLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace usb {

namespace {

constexpr size_t kHeaderSize = 7;
constexpr size_t kTrailerSize = 4;
constexpr size_t kCipherPrefixSize = 6;  // counter start (BE32), pad count (BE16)
constexpr uint8_t kFlagEnciphered = 0x04;
constexpr uint8_t kFlagLarge = 0x08;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Deciphers the whole 512-byte units at the start of `data` in place (each unit's
// counter 512 past the last's) and returns the counter at which the next unit starts.
uint32_t decipherUnits(uint8_t* data, size_t size, uint32_t counter) {
    const size_t whole = size / USBCommunicator::kCipherUnit * USBCommunicator::kCipherUnit;
    if (whole == 0)
        return counter;
    pkg::UpdateStream stream(counter);
    stream.cryptPieces(data, data, whole, USBCommunicator::kCipherUnit);
    return stream.counter();
}

} // namespace

// State of one reply being reassembled. Every length from the device is held in
// 64 bits and checked before it sizes anything.
class USBCommunicator::Reassembly {
public:
    Reassembly(SpoolFile& spool, std::vector<uint8_t>& out) : spool_(spool), out_(out) {}

    // The header of the first pass; -1 for a length the reply cannot have.
    int takeHeader(const uint8_t* header) {
        std::memcpy(header_, header, kHeaderSize);
        const uint64_t length = be32(header + 1);
        if (length < kTrailerSize)
            return -1;
        total_ = length + kHeaderSize;
        enciphered_ = (header[5] & kFlagEnciphered) != 0;
        large_ = (header[5] & kFlagLarge) != 0;
        if (enciphered_) {
            if (length < kCipherPrefixSize + kTrailerSize)
                return -1;
            prefixPending_ = true;
        } else {
            payload_ = length - kTrailerSize;
        }
        if (!large_ && total_ > kMaxInMemoryReply)
            return -1;
        if (large_) {
            spoolOk_ = spool_.create();
            out_.reserve(kSpoolBatch + kWorkBufferSize);
        } else {
            spool_.reset();
            out_.reserve(static_cast<size_t>(std::min<uint64_t>(total_, 1u << 20)));
        }
        return 0;
    }

    // Packet bytes in arrival order, for the trailer check; bytes past the length
    // field are not part of the packet.
    void track(const uint8_t* data, size_t size) {
        if (seen_ >= total_)
            return;
        size = static_cast<size_t>(std::min<uint64_t>(size, total_ - seen_));
        const uint64_t crcEnd = total_ - kTrailerSize;
        if (seen_ < crcEnd) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(size, crcEnd - seen_));
            crc_ = pkg::CRC32Checksummer::update(crc_, data, n);
            seen_ += n;
            data += n;
            size -= n;
        }
        while (size > 0) {
            trailer_[seen_ - crcEnd] = *data++;
            ++seen_;
            --size;
        }
    }

    // Takes the enciphered payload's prefix from the front of (data, size) while it
    // is pending; returns how many bytes it took, or -1 for a pad count the length
    // cannot hold.
    long takePrefix(const uint8_t* data, size_t size) {
        if (!prefixPending_)
            return 0;
        size_t n = std::min(size, kCipherPrefixSize - prefixHave_);
        std::memcpy(prefix_ + prefixHave_, data, n);
        prefixHave_ += n;
        if (prefixHave_ == kCipherPrefixSize) {
            prefixPending_ = false;
            counter_ = be32(prefix_);
            const uint64_t pad = (uint32_t(prefix_[4]) << 8) | prefix_[5];
            const uint64_t length = total_ - kHeaderSize;
            if (length < kCipherPrefixSize + kTrailerSize + pad)
                return -1;
            payload_ = length - kCipherPrefixSize - kTrailerSize - pad;
        }
        return static_cast<long>(n);
    }

    // A large enciphered reply is deciphered unit by unit as its bytes arrive, while
    // they are still in the cache the checksum just read them through; the batch
    // then goes to the spool as it stands.
    void append(const uint8_t* data, size_t size) {
        out_.insert(out_.end(), data, data + size);
        if (!large_ || !enciphered_ || prefixPending_)
            return;
        const size_t whole = out_.size() / kCipherUnit * kCipherUnit;
        if (whole <= deciphered_)
            return;
        if (!stream_)
            stream_ = std::make_unique<pkg::UpdateStream>(counter_);
        uint8_t* units = out_.data() + deciphered_;
        stream_->cryptPieces(units, units, whole - deciphered_, kCipherUnit);
        deciphered_ = whole;
    }

    // Writes a batch of a large reply to the spool file. An enciphered batch that is
    // not the last keeps its partial last unit for the next one.
    void spoolBatch(bool complete) {
        size_t size = out_.size();
        size_t aside = 0;
        if (enciphered_ && !prefixPending_ && !complete && size > kCipherUnit) {
            aside = size - deciphered_;
            size = deciphered_;
        }
        const uint64_t room = payload_ > spooled_ ? payload_ - spooled_ : 0;
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(size, room));  // drops the trailer
        if (keep > 0) {
            if (spoolOk_ && !spool_.append(out_.data(), keep))
                spoolOk_ = false;
            spooled_ += keep;
        }
        if (aside > 0)
            std::memmove(out_.data(), out_.data() + size, aside);
        out_.resize(aside);
        deciphered_ = 0;
    }

    // The reply is complete: give the out bytes their final form.
    void finish() {
        if (large_) {
            out_.clear();
            out_.insert(out_.end(), header_, header_ + kHeaderSize);
            spool_.finish();
        } else if (enciphered_) {
            decipherUnits(out_.data(), out_.size(), counter_);
            if (out_.size() >= payload_) {
                out_.resize(static_cast<size_t>(payload_));
                out_.insert(out_.end(), trailer_, trailer_ + kTrailerSize);
            }
            out_.insert(out_.begin(), header_, header_ + kHeaderSize);
        }
        if (!spoolOk_)
            spool_.reset();
    }

    Trailer trailer() const {
        if (seen_ < total_)
            return Trailer::Absent;
        return be32(trailer_) == crc_ ? Trailer::Match : Trailer::Mismatch;
    }

    bool complete(uint64_t received) const { return received >= total_; }
    uint64_t total() const { return total_; }
    bool large() const { return large_; }
    bool enciphered() const { return enciphered_; }
    bool prefixPending() const { return prefixPending_; }
    bool spoolOk() const { return spoolOk_; }
    uint8_t mode() const { return header_[0]; }
    uint8_t command() const { return header_[6]; }
    size_t outSize() const { return out_.size(); }

private:
    SpoolFile& spool_;
    std::vector<uint8_t>& out_;
    uint8_t header_[kHeaderSize] = {};
    uint64_t total_ = 0;    // E: length field + 7
    uint64_t payload_ = 0;  // L
    bool enciphered_ = false;
    bool large_ = false;
    bool prefixPending_ = false;
    uint8_t prefix_[kCipherPrefixSize] = {};
    size_t prefixHave_ = 0;
    uint32_t counter_ = 0;
    std::unique_ptr<pkg::UpdateStream> stream_;  // a large reply's, once its prefix is in
    size_t deciphered_ = 0;                      // leading out bytes already deciphered
    bool spoolOk_ = true;
    uint64_t spooled_ = 0;
    uint32_t crc_ = pkg::CRC32Checksummer::kInitial;
    uint8_t trailer_[kTrailerSize] = {};
    uint64_t seen_ = 0;
};

USBCommunicator::USBCommunicator(std::shared_ptr<USBBackendFactory> factory)
    : devices_(std::move(factory)) {}

USBCommunicator::~USBCommunicator() = default;

int USBCommunicator::open(int vendorId, int productId) {
    if (!devices_.select(vendorId, productId))
        return -1;
    devices_.current->getDeviceValue();
    const auto ids = product::ProductIds();
    if (!ids.empty() && productId == ids.front())
        devices_.timeoutMs = configuredTimeoutMs_;
    return 0;
}

int USBCommunicator::close() {
    if (!devices_.current)
        return -1;
    bool ok = devices_.current->close(devices_.deviceGone);
    devices_.current = nullptr;
    owed_ = 0;
    return ok ? 0 : -1;
}

int USBCommunicator::read(uint8_t* buffer, int length) {
    if (!devices_.current)
        return 0;
    try {
        int r = devices_.current->bulkRead(buffer, length, devices_.timeoutMs);
        if (r == kDeviceGone)
            devices_.deviceGone = true;
        return r;
    } catch (const std::exception&) {
        return 0;
    }
}

int USBCommunicator::write(const uint8_t* data, int length, bool zeroLengthEnd) {
    if (!devices_.current || length < 0)
        return 0;
    if (owed_ > 0) {
        const int rc = settle();
        if (rc != 0)
            return rc < 0 ? rc : -1;
    }
    try {
        VrexUSBDevice& dev = *devices_.current;
        if (length == 0) {
            dev.bulkWrite(data, 0, devices_.timeoutMs);
            return 0;
        }
        const int packet = std::max(dev.maxPacketSize(), 1);
        int done = 0;
        int failures = 0;
        while (done < length) {
            const int piece = std::min(packet, length - done);
            int rc = dev.bulkWrite(data + done, piece, devices_.timeoutMs);
            if (rc == kDeviceGone) {
                devices_.deviceGone = true;
                return -1;
            }
            if (rc <= 0) {
                // Nothing written counts as a failure too, so a stuck device ends the
                // write instead of spinning.
                if (++failures >= kAttempts)
                    return -1;
                continue;
            }
            done += std::min(rc, piece);
        }
        if (zeroLengthEnd && length % packet == 0)
            dev.bulkWrite(data, 0, devices_.timeoutMs);
        return length;
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

// Copies `n` bytes from logical offset `off` of the segments to `out`.
void gather(const USBCommunicator::Segment* parts, size_t count, size_t off, size_t n, uint8_t* out) {
    for (size_t i = 0; i < count && n > 0; ++i) {
        if (off >= parts[i].size) {
            off -= parts[i].size;
            continue;
        }
        const size_t k = std::min(n, parts[i].size - off);
        std::memcpy(out, parts[i].data + off, k);
        out += k;
        n -= k;
        off = 0;
    }
}

// The bytes at logical offset `off` when all `n` lie in one segment, else null.
const uint8_t* contiguous(const USBCommunicator::Segment* parts, size_t count, size_t off, size_t n) {
    for (size_t i = 0; i < count; ++i) {
        if (off >= parts[i].size) {
            off -= parts[i].size;
            continue;
        }
        return off + n <= parts[i].size ? parts[i].data + off : nullptr;
    }
    return nullptr;
}

} // namespace

int USBCommunicator::send(const uint8_t* packet, size_t size) {
    const Segment whole{packet, size};
    return send(&whole, 1);
}

int USBCommunicator::send(const Segment* parts, size_t count) {
    if (!devices_.current || !parts)
        return -1;
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!parts[i].data && parts[i].size)
            return -1;
        size += parts[i].size;
    }
    int rc = 0;
    if (!framed_) {
        const size_t piece = static_cast<size_t>(chunkSize_);
        for (size_t off = 0; off < size && rc >= 0; off += piece) {
            const size_t n = std::min(piece, size - off);
            const uint8_t* p = contiguous(parts, count, off, n);
            if (!p) {
                gather(parts, count, off, n, staging_.data());
                p = staging_.data();
            }
            rc = write(p, static_cast<int>(n), off + n == size);
            if (p == staging_.data())
                Util::Security::Wipe(staging_.data(), n);
        }
        return rc < 0 ? rc : 0;
    }
    const size_t room = static_cast<size_t>(chunkSize_ - prefixLength_);
    chunk_[0] = kMarker0;
    chunk_[1] = kMarker1;
    for (size_t off = 0; off < size && rc >= 0; off += room) {
        const size_t n = std::min(room, size - off);
        gather(parts, count, off, n, chunk_.data() + prefixLength_);
        const int chunkLength = static_cast<int>(n + prefixLength_);
        rc = write(chunk_.data(), chunkLength, off + n == size);
        if (rc >= 0 && rc != chunkLength)
            rc = -1;
    }
    Util::Security::Wipe(chunk_.data() + prefixLength_, chunk_.size() - prefixLength_);
    return rc < 0 ? rc : 0;
}

int USBCommunicator::send(uint64_t size, const Pull& pull) {
    if (!devices_.current || !pull)
        return -1;
    int rc = 0;
    if (!framed_) {
        const uint64_t piece = static_cast<uint64_t>(chunkSize_);
        for (uint64_t off = 0; off < size && rc >= 0; off += piece) {
            const size_t n = static_cast<size_t>(std::min(piece, size - off));
            rc = pull(staging_.data(), n)
                     ? write(staging_.data(), static_cast<int>(n), off + n == size)
                     : -1;
        }
        Util::Security::Wipe(staging_.data(), staging_.size());
        return rc < 0 ? rc : 0;
    }
    const uint64_t room = static_cast<uint64_t>(chunkSize_ - prefixLength_);
    chunk_[0] = kMarker0;
    chunk_[1] = kMarker1;
    for (uint64_t off = 0; off < size && rc >= 0; off += room) {
        const size_t n = static_cast<size_t>(std::min(room, size - off));
        if (!pull(chunk_.data() + prefixLength_, n)) {
            rc = -1;
            break;
        }
        const int chunkLength = static_cast<int>(n + prefixLength_);
        rc = write(chunk_.data(), chunkLength, off + n == size);
        if (rc >= 0 && rc != chunkLength)
            rc = -1;
    }
    Util::Security::Wipe(chunk_.data() + prefixLength_, chunk_.size() - prefixLength_);
    return rc < 0 ? rc : 0;
}

// The work buffer of one reply: each read lands at its start, the packet bytes after
// the marker of a framed chunk.
class USBCommunicator::WorkBuffer {
public:
    WorkBuffer(size_t capacity, size_t prefix) : bytes_(capacity, 0), capacity_(capacity), prefix_(prefix) {}
    uint8_t* data() { return bytes_.data(); }
    uint8_t* packet() { return bytes_.data() + prefix_; }
    // The packet bytes of the last read.
    size_t packetSize() const { return size_ > prefix_ ? size_ - prefix_ : 0; }
    size_t size() const { return size_; }
    void setSize(size_t n) { size_ = n; }
    // How much one read may take: less by what the first pass took out of the front.
    size_t capacity() const { return capacity_; }
    void shrink(size_t count) { capacity_ -= count; }
    // Removes `count` packet bytes at the front of the last read.
    void cut(size_t count) {
        std::memmove(packet(), packet() + count, size_ - prefix_ - count);
        size_ -= count;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t capacity_;
    size_t prefix_;
    size_t size_ = 0;
};

int USBCommunicator::receive(SpoolFile& spool, std::vector<uint8_t>& out) {
    out.clear();
    lastTrailer_ = Trailer::Absent;
    if (!devices_.current)
        return -1;
    Reassembly reply(spool, out);
    const int rc = reassemble(reply);
    if (rc != 0) {
        spool.reset();
        if (rc == kReceiveStopped)
            out.clear();
        return rc;
    }
    return finishReply(reply);
}

int USBCommunicator::reassemble(Reassembly& reply) {
    WorkBuffer work(kWorkBufferSize, prefixLength_);
    uint64_t received = 0;
    bool first = true;
    bool stopped = false;    // the watch asked to keep no more of this reply
    uint64_t watchedAt = 0;  // received when the watch was last told
    for (;;) {
        size_t want = work.capacity();
        if (!first) {
            // The last bytes of a framed reply come with their 2-byte marker.
            const uint64_t rest = reply.total() - received + prefixLength_;
            if (rest < static_cast<uint64_t>(chunkSize_))
                want = std::min<size_t>(want, static_cast<size_t>(rest));
        }
        const int r = readReplyChunk(work, want);
        if (r < 0)
            return r;

        const long front = takeReplyFront(reply, work, first);
        if (front < 0)
            return -1;
        first = false;
        received += static_cast<uint64_t>(front);
        if (work.packetSize() > 0) {
            if (!stopped)
                reply.append(work.packet(), work.packetSize());
            received += work.packetSize();
        }

        const bool complete = reply.complete(received);
        if (!stopped && reply.large() && (reply.outSize() >= kSpoolBatch || complete))
            reply.spoolBatch(complete);
        if (receiveWatch_ && !stopped && (received - watchedAt >= kSpoolBatch || complete)) {
            watchedAt = received;
            stopped = !receiveWatch_(received, reply.total());
            // The rest of a stopped plain reply is read off before the next request
            // goes out (see write): the transfer ends now.
            if (stopped && !framed_ && !complete) {
                owed_ = reply.total() - received;
                return kReceiveStopped;
            }
        }
        if (complete)
            return stopped ? kReceiveStopped : 0;
    }
}

int USBCommunicator::readReplyChunk(WorkBuffer& work, size_t want) {
    // An attempt that brings no packet bytes (a time-out, an empty read, in framed
    // mode a chunk without the marker or with the marker alone) is retried; six in a
    // row fail the reply, so a device that keeps answering with nothing cannot hold
    // the link forever.
    const size_t P = prefixLength_;
    const uint8_t* bytes = work.data();
    int r = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        r = read(work.data(), static_cast<int>(want));
        if (r < 0 && r != kTransferTimeout)
            return r;
        const size_t n = r > 0 ? static_cast<size_t>(r) : 0;
        const bool marked = !framed_ || (n >= 2 && bytes[0] == kMarker0 && bytes[1] == kMarker1);
        if (n > P && marked) {
            work.setSize(std::min(n, want));
            return 0;
        }
    }
    return r < 0 ? r : -1;
}

long USBCommunicator::takeReplyFront(Reassembly& reply, WorkBuffer& work, bool firstPass) {
    long cut = 0;
    if (firstPass) {
        if (work.packetSize() < kHeaderSize || reply.takeHeader(work.packet()) != 0)
            return -1;
        reply.track(work.packet(), work.packetSize());
        // A large or enciphered reply leaves its header out of the data; any other
        // keeps it in front of the payload.
        if (reply.large() || reply.enciphered()) {
            work.cut(kHeaderSize);
            work.shrink(kHeaderSize);
            cut += static_cast<long>(kHeaderSize);
        }
    } else {
        reply.track(work.packet(), work.packetSize());
    }
    if (work.packetSize() > 0 && reply.prefixPending()) {
        const long took = reply.takePrefix(work.packet(), work.packetSize());
        if (took < 0)
            return -1;
        work.cut(static_cast<size_t>(took));
        if (firstPass)
            work.shrink(static_cast<size_t>(took));
        cut += took;
    }
    return cut;
}

int USBCommunicator::finishReply(Reassembly& reply) {
    if (framed_ && reply.mode() == 2)
        setTransferMode(2);
    reply.finish();
    lastTrailer_ = reply.trailer();
    if (lastTrailer_ == Trailer::Mismatch) {
        char line[80];
        std::snprintf(line, sizeof line, "reply trailer does not match its CRC (command 0x%02X)",
                      reply.command());
        LinkLog(line);
    }
    return reply.spoolOk() ? 0 : -1;
}

int USBCommunicator::settle() {
    std::vector<uint8_t> sink(kDrainReadSize);
    while (owed_ > 0) {
        const int want = static_cast<int>(std::min<uint64_t>(sink.size(), owed_));
        int r = 0;
        for (int attempt = 0; attempt < kAttempts && r <= 0; ++attempt) {
            r = read(sink.data(), want);
            if (r < 0 && r != kTransferTimeout)
                break;
        }
        if (r <= 0) {
            owed_ = 0;  // the device stopped sending or went: nothing more is owed
            return r < 0 ? r : -1;
        }
        owed_ -= std::min<uint64_t>(owed_, static_cast<uint64_t>(r));
    }
    return 0;
}

void USBCommunicator::setTransferMode(int mode) {
    if (mode == 1) {
        framed_ = true;
        chunkSize_ = kFramedChunkSize;
        prefixLength_ = 2;
        modeByte_ = 1;
    } else {
        framed_ = false;
        chunkSize_ = kPlainChunkSize;
        prefixLength_ = 0;
        modeByte_ = 2;
    }
}

} // namespace usb
