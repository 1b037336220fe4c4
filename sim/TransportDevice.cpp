/*
 * Simulates the device end of the bulk link. Writes are parsed into request packets of a 7-byte
 * head, a payload and a 4-byte CRC trailer. When checks are on, the packets are tested against the
 * protocol rules and each breach is recorded as a violation. Each finished packet takes its reply
 * from the queued specs or from the responder. bulkRead then hands out that reply in transfers:
 * 2048 plain bytes, or 62 data bytes behind a 2-byte marker. Tests inject read and write faults,
 * unplug and replug the device, and read counters. Every public call takes the one mutex; the open
 * and reply-read callbacks run outside it.
 */
#include "sim/TransportDevice.h"

#include "Util/ProductData.h"
#include "sim/SimCrc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim {

namespace {

// -116 is the code returned for a time-out and -5 the code returned once the device has gone.
constexpr int kTimeout = -116;
constexpr int kGone = -5;
constexpr size_t kPlainTransfer = 2048;
constexpr size_t kFramedData = 62;

// Adds the time from construction to destruction to `total`. bulkWrite and bulkRead create the
// timer after taking the lock, so it is destroyed before the lock is released, busy_ is updated
// under the mutex, and only locked work is counted.
class BusyTimer {
public:
    explicit BusyTimer(std::chrono::nanoseconds& total)
        : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~BusyTimer() { total_ += std::chrono::steady_clock::now() - start_; }

private:
    std::chrono::nanoseconds& total_;
    std::chrono::steady_clock::time_point start_;
};

// A chunk that carries nothing of the reply: the framed marker alone, or 8 bytes
// without it.
int EmptyChunk(bool markerOnly, uint8_t* buffer, int length) {
    // Marker-only gives 0xC0 0xBB and nothing more (2 bytes); unmarked gives 8 zero bytes. Either
    // is cut to `length`, and a non-positive length writes nothing.
    const uint8_t bytes[8] = {uint8_t(markerOnly ? 0xC0 : 0x00), uint8_t(markerOnly ? 0xBB : 0x00)};
    const int n = std::max(0, std::min(length, markerOnly ? 2 : 8));
    std::memcpy(buffer, bytes, static_cast<size_t>(n));
    return n;
}

std::string hex(unsigned v) {
    char b[16];
    // The 0x%02X format gives at least two hex digits, for example 0x1A.
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

} // namespace

TransportDevice::TransportDevice(TransportOptions options) : options_(options) {
    // A zero vendor or product id is replaced by the product data's id. With no product ids known,
    // the product id becomes 1.
    if (!options_.vendorId)
        options_.vendorId = product::VendorId();
    if (!options_.productId) {
        const auto ids = product::ProductIds();
        options_.productId = ids.empty() ? 1 : ids.front();
    }
}

// ---- test side ----

void TransportDevice::pushReply(ReplySpec reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
}

void TransportDevice::setResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void TransportDevice::setPayloadSinkProvider(std::function<PayloadSink(uint8_t, uint64_t)> provider) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinkProvider_ = std::move(provider);
}

void TransportDevice::pushReadFault(ReadFault fault, int count, int afterReads) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each fault fires on the first read after afterReads more data reads have been served. All
    // `count` copies share that threshold, and fault reads do not count as data reads, so the
    // copies fire on consecutive reads.
    for (int i = 0; i < count; ++i)
        readFaults_.emplace_back(dataReads_ + static_cast<uint64_t>(afterReads), fault);
}

void TransportDevice::pushWriteFault(WriteFault fault, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Write faults are used one per write, in the order they were pushed.
    for (int i = 0; i < count; ++i)
        writeFaults_.push_back(fault);
}

void TransportDevice::setViolationHandler(ViolationHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onViolation_ = std::move(handler);
}

void TransportDevice::setReplyReadHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onReplyRead_ = std::move(handler);
}

void TransportDevice::setOpenHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onOpen_ = std::move(handler);
}

void TransportDevice::setIdentity(uint16_t productId, int numConfigurations, uint16_t bcdDevice) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.productId = productId;
    options_.numConfigurations = numConfigurations;
    options_.bcdDevice = bcdDevice;
}

bool TransportDevice::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

// Unplugging drops any reply being sent but leaves open_ as it is. Calls made meanwhile return
// kGone, because present_ is checked first.
void TransportDevice::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = false;
    reply_.reset();
    transfer_.clear();
    transferPos_ = 0;
}

void TransportDevice::plugIn() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replugging clears open_, so the host must open the device again.
    present_ = true;
    open_ = false;
}

std::vector<HostPacket> TransportDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> TransportDevice::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

int TransportDevice::zeroLengthWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return zeroLength_;
}

int TransportDevice::openCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int TransportDevice::closeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

bool TransportDevice::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

uint64_t TransportDevice::bytesWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesWritten_;
}

std::chrono::nanoseconds TransportDevice::busyTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void TransportDevice::violation(const std::string& what) {
    // This runs with mutex_ held, so the handler must not call any locking method of this object,
    // or it would deadlock on the non-recursive mutex.
    violations_.push_back(what);
    if (onViolation_)
        onViolation_(what);
}

int TransportDevice::packetSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packetSizeUnlocked();
}

uint16_t TransportDevice::bcdDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.bcdDevice;
}

// ---- backend side ----

bool TransportDevice::open(int vendorId, int productId) {
    // The open handler is copied under the lock and run without it, so it may call back into this
    // object, for example to unplug before the open is checked.
    std::function<void()> onOpen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onOpen = onOpen_;
    }
    if (onOpen)
        onOpen();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_ || open_ || vendorId != options_.vendorId || productId != options_.productId)
        return false;
    open_ = true;
    ++opens_;
    // A new session forgets any half-written packet, any owed zero-length write and any unread
    // reply.
    inPacket_ = false;
    zeroLengthDue_ = false;
    reply_.reset();
    transfer_.clear();
    transferPos_ = 0;
    return true;
}

bool TransportDevice::close(bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
        return false;
    open_ = false;
    ++closes_;
    return true;
}

// While open, any control transfer is accepted and reports the full length; the buffer is left
// untouched.
int TransportDevice::controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, int length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return kGone;
    return open_ ? length : -1;
}

void TransportDevice::waitTimeout(int timeoutMs) {
    // A simulated time-out costs real time only when realTimeouts is set. Callers run this after
    // releasing the lock.
    if (options_.realTimeouts && timeoutMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

int TransportDevice::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    bool timedOut = false;
    int result;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        BusyTimer timer(busy_);
        if (!present_)
            return kGone;
        if (!open_)
            return -1;
        // Write faults are taken one per write, before any protocol checks, so a failed write
        // leaves the packet parser unchanged.
        if (!writeFaults_.empty()) {
            WriteFault f = writeFaults_.front();
            writeFaults_.pop_front();
            if (f.kind == WriteFault::Kind::Gone) {
                present_ = false;
                return kGone;
            }
            if (f.kind == WriteFault::Kind::Fail) {
                timedOut = f.code == kTimeout;
                result = f.code;
                lock.unlock();
                return finishWrite(timedOut, result, timeoutMs);
            }
            // A 1-byte write under a Short fault is still taken whole.
            if (length > 1)
                --length;  // Short: the device takes one byte less; the host sends it again
        }
        if (length < 0) {
            violation("write of negative length");
            return -1;
        }
        // A zero-length write is expected only right after a packet whose final piece was a whole
        // multiple of the packet size, tracked by zeroLengthDue_. Any other zero-length write is a
        // violation when checking is on.
        if (length == 0) {
            ++zeroLength_;
            if (zeroLengthDue_)
                zeroLengthDue_ = false;
            else if (options_.checkRequests)
                violation(inPacket_ ? "zero-length transfer inside a packet"
                                    : "zero-length transfer not after a packet-size multiple");
            return 0;
        }
        // A data write arriving while a zero-length write was owed reports the missing transfer
        // once, then is processed normally.
        if (zeroLengthDue_) {
            zeroLengthDue_ = false;
            if (options_.checkRequests)
                violation("missing zero-length transfer after a packet ending on a packet-size multiple");
        }
        if (length > packetSizeUnlocked())
            violation("write of " + std::to_string(length) + " bytes exceeds the packet size " +
                      std::to_string(packetSizeUnlocked()));
        bytesWritten_ += static_cast<uint64_t>(length);
        size_t n = static_cast<size_t>(length);
        const uint8_t* p = data;
        // The first write of a packet decides between framed and plain by the marker. Later writes
        // of the same packet must match that choice.
        const bool marked = n >= 2 && p[0] == 0xC0 && p[1] == 0xBB;
        if (!inPacket_) {
            inPacket_ = true;
            framed_ = marked;
            got_ = 0;
            total_ = 0;
            crc_ = kJamCrcInitial;
            payload_.clear();
            sink_ = nullptr;
            lastPieceRun_ = 0;
        }
        if (framed_) {
            if (!marked) {
                violation("framed chunk without the 0xC0 0xBB marker");
            } else {
                // 64 bytes is the 2-byte marker plus kFramedData, which is 62.
                if (n > 64)
                    violation("framed chunk longer than 64 bytes");
                p += 2;
                n -= 2;
            }
        }
        // The last write's full length, marker included, is what packetDone uses as a framed
        // packet's final piece.
        lastWrite_ = static_cast<size_t>(length);
        takeBytes(p, n);
        result = length;
    }
    return result;
}

int TransportDevice::finishWrite(bool timedOut, int result, int timeoutMs) {
    if (timedOut)
        waitTimeout(timeoutMs);
    return result;
}

// Splits incoming bytes into the 7-byte head, the payload up to total_ - 4, and the 4-byte
// trailer; the CRC covers the head and payload. Example: a length field of 10 gives total_ 17,
// made of a 7-byte head, a 6-byte payload and a 4-byte trailer.
void TransportDevice::takeBytes(const uint8_t* p, size_t n) {
    while (n > 0) {
        if (got_ < 7) {
            size_t k = std::min<size_t>(n, 7 - static_cast<size_t>(got_));
            std::memcpy(head_ + got_, p, k);
            if (options_.checkRequests)
                crc_ = JamCrc(crc_, p, k);
            got_ += k;
            p += k;
            n -= k;
            if (got_ == 7) {
                total_ = 7ull + GetBE32(head_ + 1);
                // A length field below 4 cannot hold even the trailer. The packet is then read as
                // if it had no payload, with a total of 11.
                if (GetBE32(head_ + 1) < 4) {
                    violation("request length field below 4");
                    total_ = 11;
                }
                // The provider receives the command byte and the payload size. A returned sink
                // takes the payload in place of payload_.
                sink_ = sinkProvider_ ? sinkProvider_(head_[6], total_ - 11) : nullptr;
            }
            continue;
        }
        const uint64_t crcEnd = total_ - 4;
        if (got_ < crcEnd) {
            size_t k = static_cast<size_t>(std::min<uint64_t>(n, crcEnd - got_));
            if (options_.checkRequests)
                crc_ = JamCrc(crc_, p, k);
            if (sink_)
                sink_(p, k);
            else if (options_.checkRequests)
                payload_.insert(payload_.end(), p, p + k);
            got_ += k;
            p += k;
            n -= k;
            continue;
        }
        if (got_ < total_) {
            size_t k = static_cast<size_t>(std::min<uint64_t>(n, total_ - got_));
            std::memcpy(trailer_ + (got_ - crcEnd), p, k);
            got_ += k;
            p += k;
            n -= k;
            if (got_ == total_) {
                // Bytes past the packet's end within the same write are reported and dropped.
                if (n > 0)
                    violation("bytes after the end of a request packet");
                packetDone();
                return;
            }
            continue;
        }
        return;
    }
}

void TransportDevice::packetDone() {
    inPacket_ = false;
    HostPacket req;
    req.mode = head_[0];
    req.length = GetBE32(head_ + 1);
    req.flags = head_[5];
    req.command = head_[6];
    req.framed = framed_;
    req.payloadSize = total_ - 11;
    req.streamed = static_cast<bool>(sink_);
    sink_ = nullptr;

    // With replyReadWhole set, a new request while bytes of the last reply are still unread is a
    // violation.
    if (options_.replyReadWhole && reply_ && (transferPos_ < transfer_.size() || reply_->remaining() > 0))
        violation("request written while the last reply is still unread (command " + hex(req.command) + ")");
    if (options_.checkRequests) {
        // In framed mode the final piece is the last write's length. In plain mode it is what
        // remains after whole 2048-byte transfers. For example, total 4107 gives (4106 % 2048) + 1
        // = 11, and total 4096 gives 2048. If the final piece is a multiple of the packet size, a
        // zero-length write must follow.
        const size_t finalPiece = framed_ ? lastWrite_ : static_cast<size_t>((total_ - 1) % kPlainTransfer + 1);
        zeroLengthDue_ = finalPiece % static_cast<size_t>(packetSizeUnlocked()) == 0;

        const std::string cmd = " (command " + hex(req.command) + ")";
        if (GetBE32(trailer_) != crc_)
            violation("request CRC trailer does not match" + cmd);
        // The expected mode byte is 1 for framed requests and 2 for plain ones.
        if (req.mode != (framed_ ? 1 : 2))
            violation("request mode byte " + std::to_string(req.mode) + " in " +
                      (framed_ ? "framed" : "plain") + " transfer" + cmd);
        if (req.flags & 0x01)
            violation("request carries the error flag" + cmd);
        // Only bits 0x01, 0x04 and 0x08 are known. Bit 0x01 is already reported above as the error
        // flag.
        if (req.flags & ~0x0D)
            violation("request carries unknown flag bits" + cmd);
        // The large flag 0x08 must be set exactly when the command is 0x08, 0x0A or 0x2D and the
        // payload exceeds 0x80000 bytes.
        const bool dataCommand = req.command == 0x08 || req.command == 0x0A || req.command == 0x2D;
        const bool shouldBeLarge = dataCommand && req.payloadSize > 0x80000;
        if (((req.flags & 0x08) != 0) != shouldBeLarge)
            violation(std::string("large flag ") + ((req.flags & 0x08) ? "set" : "missing") + cmd);
        if (req.command == 0x06 && !(req.flags & 0x04))
            violation("raw data request without the enciphered flag" + cmd);
        req.payload = std::move(payload_);
        payload_.clear();
    }

    ReplySpec reply;
    // Queued replies take precedence over the responder. With neither, a default-constructed
    // ReplySpec is used.
    if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
    } else if (responder_) {
        reply = responder_(req);
    }
    if (options_.keepRequests)
        requests_.push_back(std::move(req));

    transfer_.clear();
    transferPos_ = 0;
    // Once the reply is exhausted, reads follow the stall kind. A silent reply stalls as a
    // time-out from the very first read.
    replyStall_ = reply.silent ? ReplySpec::Stall::Timeout : reply.afterReply;
    stallReads_ = 0;
    if (reply.silent) {
        reply_.reset();
        return;
    }
    // Reply framing follows the request's framing unless the spec sets it. The encoder is given
    // the request's mode, 1 or 2.
    replyFramed_ = reply.framed.value_or(framed_);
    replyDropMarker_ = reply.dropMarker;
    reply_ = std::make_unique<ReplyEncoder>(std::move(reply), framed_ ? 1 : 2);
}

// Called with the lock held. It cuts the next piece of the reply into transfer_, and returns false
// and drops the encoder once nothing is left.
bool TransportDevice::nextTransfer() {
    transfer_.clear();
    transferPos_ = 0;
    if (!reply_ || reply_->remaining() == 0) {
        reply_.reset();
        return false;
    }
    if (replyFramed_) {
        transfer_.resize(2 + kFramedData);
        // With dropMarker set, zeros are sent in place of the 0xC0 0xBB marker.
        transfer_[0] = replyDropMarker_ ? 0x00 : 0xC0;
        transfer_[1] = replyDropMarker_ ? 0x00 : 0xBB;
        transfer_.resize(2 + reply_->produce(transfer_.data() + 2, kFramedData));
    } else {
        transfer_.resize(kPlainTransfer);
        transfer_.resize(reply_->produce(transfer_.data(), kPlainTransfer));
    }
    return true;
}

// Returns true only if a read cannot meet a fault, an owed zero-length write or the reply's last
// bytes. With a transfer partly read, any reply left beyond it is enough. Otherwise more than one
// full transfer must remain; for example, a plain reply with exactly 2048 bytes left gives false.
// This way a read-ahead never finishes the reply or fires the reply-read handler.
bool TransportDevice::readAheadSafe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_ || !open_ || zeroLengthDue_ || !readFaults_.empty() || !reply_)
        return false;
    if (transferPos_ < transfer_.size())
        return reply_->remaining() > 0;
    return reply_->remaining() > (replyFramed_ ? kFramedData : kPlainTransfer);
}

bool TransportDevice::writesPredictable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_ && open_ && writeFaults_.empty();
}

int TransportDevice::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    bool timedOut = false;
    int result = 0;
    std::function<void()> replyRead;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        BusyTimer timer(busy_);
        if (!present_)
            return kGone;
        if (!open_)
            return -1;
        // A read while a zero-length write is owed is reported once and the debt is dropped.
        if (zeroLengthDue_) {
            zeroLengthDue_ = false;
            if (options_.checkRequests)
                violation("read before the zero-length transfer that ends the request");
        }
        // A due read fault replaces the data, does not count as a data read, and leaves the reply
        // untouched.
        if (!readFaults_.empty() && readFaults_.front().first <= dataReads_) {
            ReadFault f = readFaults_.front().second;
            readFaults_.pop_front();
            switch (f.kind) {
            case ReadFault::Kind::Timeout:
                timedOut = true;
                result = kTimeout;
                break;
            case ReadFault::Kind::Empty:
                return 0;
            case ReadFault::Kind::Error:
                return f.code;
            case ReadFault::Kind::Gone:
                present_ = false;
                return kGone;
            case ReadFault::Kind::Unmarked:
                return EmptyChunk(false, buffer, length);
            case ReadFault::Kind::MarkerOnly:
                return EmptyChunk(true, buffer, length);
            }
        } else if (length <= 0) {
            // A non-positive length returns 0, but only after checking that no fault is due.
            return 0;
        } else if (transferPos_ >= transfer_.size() && !nextTransfer()) {
            // With stallReadLimit set, stalled reads past that limit become time-outs whatever the
            // stall kind. For example, a limit of 3 gives a time-out from the fourth stalled read
            // onward; the count restarts with each packet.
            const bool silent = options_.stallReadLimit && ++stallReads_ > options_.stallReadLimit;
            switch (silent ? ReplySpec::Stall::Timeout : replyStall_) {
            case ReplySpec::Stall::Timeout:
                timedOut = true;
                result = kTimeout;
                break;
            case ReplySpec::Stall::Empty:
                return 0;
            case ReplySpec::Stall::Unmarked:
                return EmptyChunk(false, buffer, length);
            case ReplySpec::Stall::MarkerOnly:
                return EmptyChunk(true, buffer, length);
            }
        } else {
            size_t n = std::min(static_cast<size_t>(length), transfer_.size() - transferPos_);
            std::memcpy(buffer, transfer_.data() + transferPos_, n);
            transferPos_ += n;
            result = static_cast<int>(n);
            ++dataReads_;
            // The read that takes the reply's last byte drops the reply and picks up the
            // reply-read handler, which runs after the lock is released.
            if (transferPos_ >= transfer_.size() && reply_ && reply_->remaining() == 0) {
                reply_.reset();
                replyRead = onReplyRead_;
            }
        }
    }
    if (replyRead)
        replyRead();
    // The time-out sleep happens outside the lock, so other calls can proceed meanwhile.
    if (timedOut)
        waitTimeout(timeoutMs);
    return result;
}

} // namespace sim
