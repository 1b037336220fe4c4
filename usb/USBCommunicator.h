#pragma once
// The transport under the command layer: opens the device through one of the two
// backends, sends a finished packet as chunks (plain: 2048-byte pieces; framed:
// 0xC0 0xBB and up to 62 packet bytes), and reassembles one reply, retrying empty
// or timed-out reads, deciphering an enciphered reply and spooling a large one.
//
// Not thread-safe: the device interface calls it under its mutex.
#include "usb/SpoolFile.h"
#include "usb/USBDeviceSet.h"
#include "usb/Vrex_USBIF.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace usb {

class USBCommunicator : public Vrex_USBIF {
public:
    static constexpr int kPlainChunkSize = 2048;
    static constexpr int kFramedChunkSize = 64;
    static constexpr uint8_t kMarker0 = 0xC0;
    static constexpr uint8_t kMarker1 = 0xBB;
    static constexpr int kAttempts = 6;             // read attempts per pass, write failures
    static constexpr size_t kWorkBufferSize = 2048;
    static constexpr size_t kSpoolBatch = 0x80000;  // large replies go to disk in batches
    static constexpr size_t kCipherUnit = 512;
    // A reply that is not flagged large is kept in memory; beyond this its length
    // field is taken as absurd and the reply fails.
    static constexpr uint64_t kMaxInMemoryReply = 64ull << 20;

    // What the trailer of the last reply showed (a mismatch is logged, not fatal).
    enum class Trailer : uint8_t { Absent, Match, Mismatch };

    explicit USBCommunicator(std::shared_ptr<USBBackendFactory> factory = CurrentBackendFactory());
    ~USBCommunicator() override;

    // 0 when a backend opened the device, -1 otherwise.
    int open(int vendorId, int productId);
    // 0 when the current backend closed cleanly, -1 when not or when nothing was open.
    int close();
    bool isOpen() const { return devices_.current != nullptr; }

    // One bulk read (0 with no backend).
    int read(uint8_t* buffer, int length);
    // The whole length in packet-sized pieces; a zero-length transfer follows when
    // asked and the length is a positive multiple of the packet size. Returns the
    // length, -1 after 6 failures or when the device is gone, 0 with no backend.
    int write(const uint8_t* data, int length, bool zeroLengthEnd);

    // One piece of a packet held in the caller's memory.
    struct Segment {
        const uint8_t* data;
        size_t size;
    };

    // 0 when every chunk went out, else the first negative result or -1.
    int send(const uint8_t* packet, size_t size);
    int send(const std::vector<uint8_t>& packet) { return send(packet.data(), packet.size()); }
    // The packet as the concatenation of `count` segments (header, payload, trailer),
    // chunked exactly like one block, without copying the payload into a packet.
    int send(const Segment* parts, size_t count);
    // The packet of `size` bytes pulled in order from `pull`, which fills exactly the
    // bytes asked for or returns false (the send then fails with -1). Chunked exactly
    // like one block; only one chunk is held at a time, so a packet can stream from a
    // file of any size.
    using Pull = std::function<bool(uint8_t* out, size_t n)>;
    int send(uint64_t size, const Pull& pull);

    // Reassembles one reply packet into `out`: header, payload, trailer; an enciphered
    // reply comes back deciphered, a large one as its header alone with the payload
    // in `spool` (emptied for any other reply). 0, or a negative result.
    int receive(SpoolFile& spool, std::vector<uint8_t>& out);

    // Told the bytes of the reply received so far and its whole length, every batch
    // and at its end, while receive runs; false stops the reply: receive returns
    // kReceiveStopped at once, and the rest the device still sends is read off and
    // thrown away before the next write (a framed reply is read to its end at once), so
    // the next reply starts where it should. Set for one operation, then cleared.
    using ReceiveWatch = std::function<bool(uint64_t received, uint64_t total)>;
    static constexpr int kReceiveStopped = -125;
    void setReceiveWatch(ReceiveWatch watch) { receiveWatch_ = std::move(watch); }

    // Mode 1 is framed, any other plain.
    void setTransferMode(int mode);
    bool framed() const { return framed_; }
    int chunkSize() const { return chunkSize_; }
    uint8_t prefixLength() const { return prefixLength_; }
    uint8_t modeByte() const { return modeByte_; }

    int timeoutMs() const { return devices_.timeoutMs; }
    // The transfer time-out of every bulk read and write (7000 ms unless set).
    void setTimeoutMs(int ms) { devices_.timeoutMs = configuredTimeoutMs_ = ms; }
    bool deviceGone() const { return devices_.deviceGone; }
    USBDeviceSet& devices() { return devices_; }

    Trailer lastTrailer() const { return lastTrailer_; }

private:
    class Reassembly;
    class WorkBuffer;
    // Reads the passes of one reply into `reply` until it is complete: 0, or a negative
    // result (kReceiveStopped once the watch stopped it).
    int reassemble(Reassembly& reply);
    // One read that brings packet bytes into `work`, retried while it brings none:
    // 0, or a negative result.
    int readReplyChunk(WorkBuffer& work, size_t want);
    // Takes the front of the reply out of the last read: its header on the first pass
    // and its leading prefix while one is pending. The packet bytes cut out, or -1 for
    // a malformed reply.
    long takeReplyFront(Reassembly& reply, WorkBuffer& work, bool firstPass);
    // After the whole reply: the transfer mode it asks for, its trailer checked.
    int finishReply(Reassembly& reply);
    static constexpr size_t kDrainReadSize = 1 << 16;
    // Reads and throws away what a stopped plain reply still owes; 0, or the failure.
    int settle();
    uint64_t owed_ = 0;  // bytes of a stopped reply the device still sends

    USBDeviceSet devices_;
    bool framed_ = false;
    int chunkSize_ = kPlainChunkSize;
    uint8_t prefixLength_ = 0;
    uint8_t modeByte_ = 2;
    std::array<uint8_t, kFramedChunkSize> chunk_{};  // reused by every framed send
    std::array<uint8_t, kPlainChunkSize> staging_{};  // a plain piece that spans segments
    Trailer lastTrailer_ = Trailer::Absent;
    ReceiveWatch receiveWatch_;
    int configuredTimeoutMs_ = USBDeviceSet::kDefaultTimeoutMs;
};

} // namespace usb
