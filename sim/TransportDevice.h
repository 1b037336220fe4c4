#pragma once
// The simulated Kestrix at the transport level, below the VrexUSBDevice seam. It takes
// the host's bulk writes apart into packets and checks every rule the host must keep
// (piece sizes, framed markers, zero-length ends, mode byte, CRC trailer, flag bits),
// hands each whole request to its responder, and serves the reply as device transfers
// (plain: up to 2048 bytes; framed: 0xC0 0xBB and up to 62 packet bytes), each read
// getting at most the rest of the current transfer. A fault schedule makes reads and
// writes fail on purpose.
//
// A broken host rule is a violation: recorded, and passed to the violation handler
// (tests make it fail the test).
#include "sim/ReplyEncoder.h"
#include "sim/SimReply.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// One request as the device saw it.
struct HostPacket {
    uint8_t mode = 0;
    uint32_t length = 0;
    uint8_t flags = 0;
    uint8_t command = 0;
    bool framed = false;           // came in 0xC0 0xBB chunks
    uint64_t payloadSize = 0;
    std::vector<uint8_t> payload;  // empty unless requests are checked
    bool streamed = false;         // the payload went to a sink as it came
};

struct ReadFault {
    // Unmarked: a chunk of 8 bytes without the framed marker; MarkerOnly: the marker
    // and nothing after it. Neither takes anything from the reply being served.
    enum class Kind { Timeout, Empty, Error, Gone, Unmarked, MarkerOnly };
    Kind kind = Kind::Timeout;
    int code = -1;  // for Error
};

struct WriteFault {
    enum class Kind { Fail, Gone, Short };
    Kind kind = Kind::Fail;
    int code = -1;  // for Fail
};

struct TransportOptions {
    uint16_t vendorId = 0;   // 0: the product's vendor id
    uint16_t productId = 0;  // 0: the first product id
    uint16_t bcdDevice = 0x0100;
    int numConfigurations = 2;      // 4 gives 512-byte packets, else 64
    bool checkRequests = true;      // CRC, mode, flags, zero-length ends; keep payloads
    bool keepRequests = true;       // false: requests() stays empty (a long-running simulator)
    bool realTimeouts = false;      // a time-out waits the transfer's time-out first
    // Reads a reply's stall answers (empty reads, bare chunks) before the device falls
    // silent (time-outs); 0: never. Bounds a device that trickles forever (fuzzing).
    size_t stallReadLimit = 0;
    // A request while the last reply is not read to its end is a violation: a real device
    // may go on sending it, so the host must read it off first (off by default, as the
    // tests of malformed replies leave them unread on purpose).
    bool replyReadWhole = false;
};

class TransportDevice {
public:
    using Responder = std::function<ReplySpec(const HostPacket& request)>;
    using ViolationHandler = std::function<void(const std::string& what)>;

    explicit TransportDevice(TransportOptions options = {});

    // ---- test side ----
    // Replies to the next requests, in order; once used up the responder answers
    // (by default an empty reply with command byte 1).
    void pushReply(ReplySpec reply);
    void setResponder(Responder responder);
    // Asked (under the device's lock) once a request's header is in: a sink that takes
    // the payload bytes as they come, so a large request is never held whole (the
    // request then reaches the responder marked streamed, without them), or null to
    // collect them as usual.
    using PayloadSink = std::function<void(const uint8_t* data, size_t size)>;
    void setPayloadSinkProvider(std::function<PayloadSink(uint8_t command, uint64_t payloadSize)> provider);
    // `count` faults that strike once `afterReads` more reads have brought data.
    void pushReadFault(ReadFault fault, int count = 1, int afterReads = 0);
    void pushWriteFault(WriteFault fault, int count = 1);
    void setViolationHandler(ViolationHandler handler);
    // Called (outside the device's lock) once the host has read the last byte of a reply.
    void setReplyReadHandler(std::function<void()> handler);
    // Called (outside the device's lock) at the start of every open.
    void setOpenHandler(std::function<void()> handler);
    // The USB identity it shows from the next open on.
    void setIdentity(uint16_t productId, int numConfigurations, uint16_t bcdDevice);
    // The device leaves the bus: every call fails with -5, open fails.
    void unplug();
    void plugIn();
    bool present() const;

    std::vector<HostPacket> requests() const;
    std::vector<std::string> violations() const;
    int zeroLengthWrites() const;
    int openCount() const;
    int closeCount() const;
    bool isOpen() const;
    uint64_t bytesWritten() const;
    // Time spent inside the device's own code (benchmarks subtract it).
    std::chrono::nanoseconds busyTime() const;

    // ---- backend side ----
    bool open(int vendorId, int productId);
    bool close(bool deviceGone);
    int bulkWrite(const uint8_t* data, int length, int timeoutMs);
    int bulkRead(uint8_t* buffer, int length, int timeoutMs);
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* buffer, int length);
    uint16_t bcdDevice() const;
    int packetSize() const;

    // ---- link side (the socket server) ----
    // The next read brings reply bytes and nothing else happens with it: no fault is
    // queued, no zero-length end is awaited, and the reply goes on after that transfer (so
    // the read that ends a reply, and what follows it, always comes from the host).
    bool readAheadSafe() const;
    // Writes now take every byte they are given: present, open, no write fault queued.
    bool writesPredictable() const;

private:
    void violation(const std::string& what);
    int packetSizeUnlocked() const { return options_.numConfigurations == 4 ? 512 : 64; }
    void takeBytes(const uint8_t* data, size_t size);
    void packetDone();
    bool nextTransfer();
    void waitTimeout(int timeoutMs);
    int finishWrite(bool timedOut, int result, int timeoutMs);

    mutable std::mutex mutex_;
    TransportOptions options_;
    std::deque<ReplySpec> replies_;
    Responder responder_;
    std::deque<std::pair<uint64_t, ReadFault>> readFaults_;  // (due at data read, fault)
    uint64_t dataReads_ = 0;
    std::deque<WriteFault> writeFaults_;
    ViolationHandler onViolation_;
    std::function<void()> onReplyRead_;
    std::function<void()> onOpen_;
    std::vector<std::string> violations_;
    std::vector<HostPacket> requests_;
    bool present_ = true;
    bool open_ = false;
    int opens_ = 0;
    int closes_ = 0;
    int zeroLength_ = 0;
    uint64_t bytesWritten_ = 0;
    std::chrono::nanoseconds busy_{0};

    // Request being reassembled.
    bool inPacket_ = false;
    bool framed_ = false;
    uint8_t head_[7] = {};
    uint64_t got_ = 0;
    uint64_t total_ = 0;
    uint32_t crc_ = 0;
    uint8_t trailer_[4] = {};
    std::vector<uint8_t> payload_;
    std::function<PayloadSink(uint8_t, uint64_t)> sinkProvider_;
    PayloadSink sink_;            // the current request's, if any
    size_t lastWrite_ = 0;        // size of the last write that carried packet bytes
    uint64_t lastPieceRun_ = 0;   // packet bytes since the last 2048-byte boundary
    bool zeroLengthDue_ = false;

    // Reply being served.
    std::unique_ptr<ReplyEncoder> reply_;
    bool replyFramed_ = false;
    bool replyDropMarker_ = false;
    ReplySpec::Stall replyStall_ = ReplySpec::Stall::Timeout;
    size_t stallReads_ = 0;
    size_t replyExtra_ = 0;
    std::vector<uint8_t> transfer_;
    size_t transferPos_ = 0;
};

} // namespace sim
