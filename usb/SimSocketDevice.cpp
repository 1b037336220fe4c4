/*
 * Acts as a USB device by exchanging messages with a simulator process over a Unix SEQPACKET
 * socket: one answer for each message sent. Bulk writes that fit in the credit granted by the last
 * answer are reported done at once and batched in posted_. Any read, control transfer, open,
 * close, change of time-out or full batch first flushes that batch, so the simulator sees calls in
 * program order. A read's answer may carry further transfers read ahead; these are queued and
 * given to later reads without another exchange. The mutex serializes every transfer, open and
 * close.
 */
#include "usb/SimSocketDevice.h"

#include "usb/SimSocketProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace usb {

namespace ss = simsocket;

namespace {

// The process answers at once; this only bounds a hung simulator.
constexpr int kAnswerGraceMs = 5000;

// Each makeFirst call gives a new socket device on the same path; there is no second backend, so
// makeSecond gives null.
class SocketFactory : public USBBackendFactory {
public:
    explicit SocketFactory(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<VrexUSBDevice> makeFirst() override {
        return std::make_unique<SimSocketDevice>(path_);
    }
    std::unique_ptr<VrexUSBDevice> makeSecond() override { return nullptr; }

private:
    std::string path_;
};

} // namespace

SimSocketDevice::SimSocketDevice(std::string socketPath) : path_(std::move(socketPath)) {}

SimSocketDevice::~SimSocketDevice() {
    flushWrites();  // writes answered on credit reach the device as they would have over USB
    drop();
}

// Drops the connection and everything tied to it: read-ahead, unsent batched writes and credit.
// gone_ is left as it is.
void SimSocketDevice::drop() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_.clear();
    heldQueue_.clear();
    posted_.clear();
    credit_ = 0;
}

int SimSocketDevice::closedResult() const {
    // call sets gone_ while it awaits an answer and leaves it set when none came, so a descriptor
    // closed by a failed call reports kDeviceGone; otherwise the result is kTransferFailed.
    return gone_ ? kDeviceGone : kTransferFailed;
}

// Retries every 10 ms while the listener's queue is full. With limitMs 100 that is eleven attempts
// and ten sleeps. stalled tells such a time-out apart from other failures, which return -1 at
// once.
int ConnectSimSocket(const std::string& path, int limitMs, bool* stalled) {
    if (stalled)
        *stalled = false;
    sockaddr_un addr{};
    // The path must fit together with its terminating zero, which the copy includes.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A Unix socket's connect does not wait when non-blocking: it is taken into the
    // queue at once, or refused with EAGAIN while the queue is full.
    constexpr int kRetryMs = 10;
    for (int waited = 0;; waited += kRetryMs) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        // On success the socket is made blocking again; if that step fails, the socket is closed
        // and -1 returned without a retry.
        if (rc == 0) {
            // The link's own waits are polls: blocking sends and reads as before.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                return fd;
        }
        const int error = errno;
        ::close(fd);
        if (rc == 0 || error != EAGAIN)
            return -1;
        if (waited >= limitMs) {
            if (stalled)
                *stalled = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

bool SimSocketDevice::isAvailable() {
    return !path_.empty() && path_.size() < sizeof(sockaddr_un::sun_path);
}

// Sends one message and waits for one answer, kept in answer_ with its size in answerSize_. A
// message not sent whole, no answer within the wait, or a closed connection drops the connection
// and leaves gone_ set.
bool SimSocketDevice::call(const std::vector<uint8_t>& message, int timeoutMs) {
    answerSize_ = 0;
    if (fd_ < 0)
        return false;
    gone_ = true;  // until the answer is in
    ssize_t sent;
    do {
        sent = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size())) {
        drop();
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    // A zero or negative time-out still waits the grace: timeoutMs 0 waits 5000 ms, and timeoutMs
    // 1000 waits 6000 ms.
    const int wait = (timeoutMs > 0 ? timeoutMs : 0) + kAnswerGraceMs;
    int ready;
    do {
        ready = ::poll(&p, 1, wait);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        drop();
        return false;
    }
    // The buffer grows once to the largest link message and is reused, since each recv on this
    // socket takes exactly one message.
    if (answer_.size() < ss::kMaxLinkMessage)
        answer_.resize(ss::kMaxLinkMessage);
    ssize_t n;
    do {
        n = ::recv(fd_, answer_.data(), answer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {  // the simulator closed the connection: the device left the bus
        drop();
        return false;
    }
    answerSize_ = static_cast<size_t>(n);
    gone_ = false;
    return true;
}

// The writes answered on credit go out as one message before anything else does, so the
// device sees every call in the program's order.
bool SimSocketDevice::flushWrites() {
    if (posted_.empty())
        return fd_ >= 0;
    std::vector<uint8_t> batch;
    batch.swap(posted_);
    // The batch goes out with the time-out of its writes; bulkWrite flushes before a write with a
    // different time-out joins.
    const bool sent = call(batch, postedTimeout_);
    batch.clear();
    posted_.swap(batch);  // keeps the buffer for the next batch
    if (!sent)
        return false;
    ss::Reader in(answer_.data(), answerSize_);
    int32_t ok = 0, credit = 0;
    // The answer must be ok 1 followed by the new credit; any other answer drops the connection
    // and marks the device gone.
    if (!in.i32(ok) || !in.i32(credit) || ok != 1) {
        drop();
        gone_ = true;
        return false;
    }
    credit_ = credit;
    return true;
}

// Called only with a non-empty queue. A non-positive held result comes from a failed or empty
// transfer and is returned once, then removed. A non-positive length returns 0 and leaves a data
// entry in place.
int SimSocketDevice::takeHeld(uint8_t* buffer, int length) {
    Held& next = heldQueue_.front();
    if (next.result <= 0 || length <= 0) {
        const int result = next.result <= 0 ? next.result : 0;
        if (next.result <= 0)
            heldQueue_.pop_front();
        return result;
    }
    // As the device does: a read gets at most the rest of the transfer.
    const size_t n = std::min(static_cast<size_t>(length), next.size);
    std::memcpy(buffer, held_.data() + next.at, n);
    next.at += n;
    next.size -= n;
    if (next.size == 0)
        heldQueue_.pop_front();
    if (heldQueue_.empty())
        held_.clear();
    return static_cast<int>(n);
}

bool SimSocketDevice::open(int vendorId, int productId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending writes reach the old connection before it is dropped. Clearing gone_ makes a failed
    // connect report kTransferFailed afterwards.
    flushWrites();
    drop();
    gone_ = false;
    if (!isAvailable())
        return false;
    fd_ = ConnectSimSocket(path_);
    if (fd_ < 0)
        return false;
    std::vector<uint8_t> msg{ss::kOpen};
    ss::PutI32(msg, vendorId);
    ss::PutI32(msg, productId);
    if (!call(msg, 0))
        return false;
    ss::Reader in(answer_.data(), answerSize_);
    int32_t ok = 0, packetSize = 0;
    uint16_t bcd = 0;
    // The answer holds ok, bcdDevice and the packet size; only 64 and 512 are accepted, the two
    // sizes in the endpoint table.
    if (!in.i32(ok) || !in.u16(bcd) || !in.i32(packetSize) || ok != 1 ||
        (packetSize != 64 && packetSize != 512)) {
        drop();
        return false;
    }
    bcdDevice_ = bcd;
    packetSize_ = packetSize;
    return true;
}

bool SimSocketDevice::close(bool deviceGone) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return false;
    flushWrites();
    // The simulator is told whether the device left; its answer is not checked, and the connection
    // is dropped either way.
    std::vector<uint8_t> msg{ss::kClose, static_cast<uint8_t>(deviceGone ? 1 : 0)};
    call(msg, 0);
    drop();
    return true;
}

int SimSocketDevice::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return closedResult();
    // Refused when the data plus 8 bytes would not fit in one link message.
    if (length < 0 || static_cast<size_t>(length) + 8 > ss::kMaxMessage)
        return kTransferFailed;
    // A new request: the device drops what is left of the reply it was sending.
    if (length > 0) {
        heldQueue_.clear();
        held_.clear();
    }
    // A pending batch is flushed first when this write's time-out differs or the write would push
    // the batch past kWriteBatchBytes; a failed flush reports the device gone.
    if (!posted_.empty() &&
        (timeoutMs != postedTimeout_ || posted_.size() + 4 + static_cast<size_t>(length) > ss::kWriteBatchBytes) &&
        !flushWrites())
        return kDeviceGone;
    // A batch holds the write-batch tag and the time-out, then each write as its length and bytes.
    // Example: with credit 100, writes of 30 and 50 are batched, leaving 20; a write of 40 then
    // flushes the batch and goes out as its own call.
    if (length <= credit_) {
        if (posted_.empty()) {
            posted_.push_back(ss::kWriteBatch);
            ss::PutI32(posted_, timeoutMs);
            postedTimeout_ = timeoutMs;
        }
        ss::PutI32(posted_, length);
        posted_.insert(posted_.end(), data, data + length);
        credit_ -= length;
        return length;
    }
    if (!flushWrites())
        return kDeviceGone;
    message_.clear();
    message_.push_back(ss::kWrite);
    ss::PutI32(message_, timeoutMs);
    message_.insert(message_.end(), data, data + length);
    if (!call(message_, timeoutMs))
        return kDeviceGone;
    ss::Reader in(answer_.data(), answerSize_);
    int32_t result = 0, credit = 0;
    // The result may not exceed the length sent. The credit, when the answer carries one, limits
    // the next batched writes; otherwise no write is batched.
    if (!in.i32(result) || result > length)
        return kTransferFailed;
    credit_ = in.i32(credit) ? credit : 0;
    return result;
}

int SimSocketDevice::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (length < 0)
        return fd_ < 0 ? closedResult() : kTransferFailed;
    // Queued read-ahead answers are handed out in order without contacting the simulator.
    if (!heldQueue_.empty())
        return takeHeld(buffer, length);
    if (fd_ < 0)
        return closedResult();
    if (!flushWrites())
        return kDeviceGone;
    credit_ = 0;  // the next request's first write asks the device again
    message_.clear();
    message_.push_back(ss::kReadOn);
    ss::PutI32(message_, length);
    ss::PutI32(message_, timeoutMs);
    if (!call(message_, timeoutMs))
        return kDeviceGone;
    ss::Reader in(answer_.data(), answerSize_);
    int32_t result = 0;
    if (!in.i32(result))
        return kTransferFailed;
    // The answer holds the result and its bytes, then any number of read-ahead entries, each a
    // result followed by that many bytes when the result is positive.
    const size_t first = result > 0 ? static_cast<size_t>(result) : 0;
    if (result > length || first > in.restSize())
        return kTransferFailed;
    if (first > 0)  // a zero-length read may come with no buffer at all
        std::memcpy(buffer, in.rest(), first);
    in.skip(first);
    // The transfers read ahead: the answers to the next reads.
    while (in.restSize() > 0) {
        int32_t ahead = 0;
        // An entry claiming more bytes than remain makes the rest of the answer unusable: all
        // read-ahead is dropped and the device is marked gone, although this read's bytes have
        // already been copied.
        if (!in.i32(ahead) || (ahead > 0 && static_cast<size_t>(ahead) > in.restSize())) {
            heldQueue_.clear();
            held_.clear();
            drop();
            gone_ = true;
            return kTransferFailed;
        }
        const size_t size = ahead > 0 ? static_cast<size_t>(ahead) : 0;
        // Each entry keeps its result, its offset in held_ and its byte count, so takeHeld can
        // hand it out in pieces.
        heldQueue_.push_back({ahead, held_.size(), size});
        held_.insert(held_.end(), in.rest(), in.rest() + size);
        in.skip(size);
    }
    return result;
}

int SimSocketDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                     uint16_t index, uint8_t* buffer, int length, int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return closedResult();
    // The data plus 16 bytes must fit in one link message, and a non-zero length needs a buffer.
    if (length < 0 || static_cast<size_t>(length) + 16 > ss::kMaxMessage ||
        (length > 0 && !buffer))
        return kTransferFailed;
    if (!flushWrites())
        return kDeviceGone;
    // Bit 7 of bmRequestType gives the USB direction. Outgoing data travels with the message,
    // while a device-to-host answer must carry exactly `result` bytes.
    const bool toHost = (requestType & 0x80) != 0;
    std::vector<uint8_t> msg{ss::kControl, requestType, request};
    ss::PutU16(msg, value);
    ss::PutU16(msg, index);
    ss::PutI32(msg, length);
    ss::PutI32(msg, timeoutMs);
    if (!toHost && length > 0)
        msg.insert(msg.end(), buffer, buffer + length);
    if (!call(msg, timeoutMs))
        return kDeviceGone;
    ss::Reader in(answer_.data(), answerSize_);
    int32_t result = 0;
    if (!in.i32(result))
        return kTransferFailed;
    // A failed or host-to-device transfer returns only its result, which may not exceed the length
    // sent.
    if (result < 0 || !toHost)
        return result > length ? kTransferFailed : result;
    if (result > length || static_cast<size_t>(result) != in.restSize())
        return kTransferFailed;
    if (result > 0)
        std::memcpy(buffer, in.rest(), static_cast<size_t>(result));
    return result;
}

// Only test builds read the socket path from the environment; otherwise the path is empty, which
// isAvailable rejects.
std::string SimSocketFromEnvironment() {
#if defined(KX_TEST_BUILD) && KX_TEST_BUILD
    const char* path = std::getenv(ss::kSocketEnv);
    return path ? std::string(path) : std::string();
#else
    return std::string();
#endif
}

// Each device from this factory connects to socketPath when it is opened.
std::shared_ptr<USBBackendFactory> SimSocketBackendFactory(const std::string& socketPath) {
    return std::make_shared<SocketFactory>(socketPath);
}

} // namespace usb
