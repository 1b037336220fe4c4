/*
 * Runs a single-threaded poll loop over three kinds of descriptor: an eventfd for stop(), the
 * listening socket, and each client connection. For each ready connection it serves one request
 * message and sends back one answer. Each connection gets its own backend from the factory.
 * Opening it records the simulation's attach count, and after every round the loop closes opened
 * connections whose device is absent or whose attach count has changed. Read-ahead records and
 * batched writes are offered only while the transport reports that their outcome is already known.
 */
#include "sim/SocketServer.h"

#include "platform/ListeningSocket.h"
#include "platform/PrivateRuntimeFolder.h"
#include "usb/SimSocketProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace ss = usb::simsocket;

namespace {

// Stores the message when the caller asked for one. It always returns false, so a caller can
// return its result directly.
bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// Compares the peer's uid, taken from the kernel's SO_PEERCRED, with this process's effective uid.
// A failing getsockopt counts as a different user.
bool SameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// A read message's length and time-out; the length must fit one answer.
bool ReadRequest(ss::Reader& msg, int32_t& length, int32_t& timeout) {
    return msg.i32(length) && msg.i32(timeout) && length >= 0 &&
           static_cast<size_t>(length) <= ss::kMaxMessage - 8;
}

// Appends one read's record to `out`: its result, then the bytes it gave, read straight
// into place.
int AppendRead(usb::VrexUSBDevice& dev, std::vector<uint8_t>& out, int want, int timeout) {
    // Grows `out` by a 4-byte header plus `want`, lets the device read straight into it, then
    // trims the buffer to the bytes actually kept.
    const size_t at = out.size();
    out.resize(at + 4 + static_cast<size_t>(want));
    const int result = dev.bulkRead(out.data() + at + 4, want, timeout);
    // A negative or zero result keeps no bytes. A result above `want` is clamped to `want`.
    const size_t kept = result > 0 ? static_cast<size_t>(std::min(result, want)) : 0;
    out.resize(at + 4 + kept);
    // The header holds the result little-endian. Negative codes pass as their two's-complement
    // bits; for example, -116 becomes the bytes 8C FF FF FF.
    const uint32_t u = static_cast<uint32_t>(result > want ? want : result);
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    return result;
}

} // namespace

SocketServer::SocketServer(KestrixSimulation& simulation,
                           std::shared_ptr<usb::USBBackendFactory> backends)
    : simulation_(simulation), backends_(std::move(backends)) {
    // The eventfd is non-blocking so that stop() can wake poll from another thread or a signal
    // handler without blocking.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // in_ is sized once to the largest link message, so a single recv can always hold a whole
    // message.
    in_.resize(ss::kMaxLinkMessage);
    out_.reserve(ss::kMaxLinkMessage);
}

SocketServer::~SocketServer() {
    // Closes every client first, telling each backend its device is gone, then closes and removes
    // the socket file this server bound.
    dropAll();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

std::string SocketServer::DefaultSocketPath(std::string* error, bool* madeFolder) {
    const std::string folder = platform::PrivateRuntimeFolder(ss::kRuntimeFolderName, error, madeFolder);
    return folder.empty() ? std::string() : folder + "/" + ss::kDefaultSocketName;
}

bool SocketServer::listen(const std::string& path, std::string* error) {
    listenFd_ = platform::ListenAtSocketPath(path, SOCK_SEQPACKET, 4, error);
    if (listenFd_ < 0)
        return false;
    path_ = path;
    return true;
}

void SocketServer::setRequestObserver(std::function<void(const LoggedRequest&)> observer) {
    simulation_.kestrix().setRequestObserver(std::move(observer));
}

void SocketServer::stop() {
    // stop_ is atomic, and writing to an eventfd only adds to its counter, which lets poll return
    // at once. The write's result is discarded through (void)!.
    stop_ = true;
    const uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
}

void SocketServer::dropAll() {
    for (Client& c : clients_) {
        if (c.backend)
            c.backend->close(true);
        ::close(c.fd);
    }
    clients_.clear();
}

// A device that has left the bus drops every connection opened to it; connections that
// have not opened it yet stay, as their open is what finds the device back.
bool SocketServer::attached(const Client& client) const {
    // Example: a client opened at attach count 3 stays attached only while the device is present
    // and the count is still 3. Once the count changes, the client counts as detached even if the
    // device is present again.
    return simulation_.transport().present() &&
           client.attach == simulation_.kestrix().attachCount();
}

int32_t SocketServer::writeCredit(const Client& client) const {
    // Grants kWriteBatchBytes of credit only when the client has the device open, is still
    // attached, and the transport has no pending write faults. In that case every write's result
    // is known before it runs. A credit of 0 makes the program send plain writes.
    return client.opened && attached(client) && simulation_.transport().writesPredictable()
               ? static_cast<int32_t>(ss::kWriteBatchBytes)
               : 0;
}

void SocketServer::dropGone() {
    // Gone clients are only marked with fd -1 here and removed afterwards, so the vector is never
    // erased while it is being walked.
    for (Client& c : clients_) {
        if (c.opened && !attached(c)) {
            c.backend->close(true);
            ::close(c.fd);
            c.fd = -1;
        }
    }
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const Client& c) { return c.fd < 0; }),
                   clients_.end());
}

void SocketServer::accept() {
    // SOCK_CLOEXEC keeps the connection out of any child processes.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!SameUser(fd)) {
        ::close(fd);
        return;
    }
    Client c;
    c.fd = fd;
    // Each connection gets a fresh first backend. The simulation's own factory is used when none
    // was given.
    c.backend = (backends_ ? backends_ : simulation_.factory())->makeFirst();
    clients_.push_back(std::move(c));
}

bool SocketServer::serve(Client& client) {
    // SOCK_SEQPACKET delivers one message per recv. Zero means the peer closed and a negative
    // value means an error; both drop the client.
    const ssize_t n = ::recv(client.fd, in_.data(), in_.size(), 0);
    if (n <= 0)
        return false;
    ss::Reader msg(in_.data(), static_cast<size_t>(n));
    uint8_t op = 0;
    if (!msg.u8(op))
        return false;
    // out_ is reused across messages so that its reserved capacity is kept.
    std::vector<uint8_t>& out = out_;
    out.clear();
    usb::VrexUSBDevice& dev = *client.backend;
    switch (op) {
    case ss::kOpen: {
        int32_t vendor = 0, product = 0;
        // A malformed message drops the client instead of getting an answer.
        if (!msg.i32(vendor) || !msg.i32(product))
            return false;
        const bool ok = dev.open(vendor, product);
        // The attach count is recorded even when the open fails; attached() matters only once
        // opened is true.
        client.opened = ok;
        client.attach = simulation_.kestrix().attachCount();
        // The open answer is an i32 success flag, a u16 device value and an i32 packet size, with
        // both sizes zero on failure.
        ss::PutI32(out, ok ? 1 : 0);
        ss::PutU16(out, ok ? dev.getDeviceValue() : 0);
        ss::PutI32(out, ok ? dev.maxPacketSize() : 0);
        break;
    }
    case ss::kWrite: {
        int32_t timeout = 0;
        if (!msg.i32(timeout))
            return false;
        // The rest of the message is the data to write. The answer carries the device's result and
        // the credit that now applies.
        ss::PutI32(out, dev.bulkWrite(msg.rest(), static_cast<int>(msg.restSize()), timeout));
        ss::PutI32(out, writeCredit(client));
        break;
    }
    case ss::kReadOn: {
        int32_t length = 0, timeout = 0;
        if (!ReadRequest(msg, length, timeout))
            return false;
        readOn(client, length, timeout);
        break;
    }
    case ss::kWriteBatch: {
        int32_t timeout = 0;
        // A batch that fails part-way drops the connection. Success answers 1 plus the renewed
        // credit.
        if (!msg.i32(timeout) || !writeBatch(client, msg.rest(), msg.restSize(), timeout))
            return false;
        ss::PutI32(out, 1);
        ss::PutI32(out, writeCredit(client));
        break;
    }
    case ss::kRead: {
        int32_t length = 0, timeout = 0;
        if (!ReadRequest(msg, length, timeout))
            return false;
        // Answers with exactly one record: a 4-byte result followed by the bytes read.
        AppendRead(dev, out, length, timeout);
        break;
    }
    case ss::kControl: {
        uint8_t type = 0, request = 0;
        uint16_t value = 0, index = 0;
        int32_t length = 0, timeout = 0;
        if (!msg.u8(type) || !msg.u8(request) || !msg.u16(value) || !msg.u16(index) ||
            !msg.i32(length) || !msg.i32(timeout) || length < 0 ||
            static_cast<size_t>(length) > ss::kMaxMessage - 16)
            return false;
        // Bit 7 of bmRequestType set means device-to-host, the standard USB rule. In that case the
        // device fills the buffer and it is returned; otherwise the message must carry exactly
        // `length` bytes to send.
        const bool toHost = (type & 0x80) != 0;
        std::vector<uint8_t> buffer(static_cast<size_t>(length));
        if (!toHost) {
            if (msg.restSize() != buffer.size())
                return false;
            std::memcpy(buffer.data(), msg.rest(), buffer.size());
        }
        const int result =
            dev.controlTransfer(type, request, value, index, buffer.data(), length, timeout);
        ss::PutI32(out, result);
        // Only a positive result appends data after the result.
        if (toHost && result > 0)
            out.insert(out.end(), buffer.begin(), buffer.begin() + result);
        break;
    }
    case ss::kClose: {
        uint8_t gone = 0;
        if (!msg.u8(gone))
            return false;
        ss::PutI32(out, dev.close(gone != 0) ? 1 : 0);
        // opened is cleared even when close reports that nothing was open.
        client.opened = false;
        break;
    }
    case ss::kPresence: {
        ss::PutI32(out, simulation_.kestrix().present() ? 1 : 0);
        ss::PutI32(out, static_cast<int32_t>(simulation_.kestrix().attachCount()));
        break;
    }
    default:
        return false;
    }
    // A short or failed send drops the client. MSG_NOSIGNAL turns a closed peer into an error
    // instead of raising SIGPIPE.
    return ::send(client.fd, out.data(), out.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(out.size());
}

// The read asked for, then the device's next transfers while they are plain bytes of the
// same reply, each as a record the program hands out to one of its next reads.
void SocketServer::readOn(Client& client, int32_t length, int32_t timeout) {
    usb::VrexUSBDevice& dev = *client.backend;
    // The read that was asked for comes first. Further reads of kReadAheadLength follow while all
    // of these hold: the last read returned data, one more record still fits within
    // kReadAheadBytes counted after the first record, the client is still attached, and
    // readAheadSafe() confirms the read cannot hit a fault or the reply's last transfer.
    int result = AppendRead(dev, out_, length, timeout);
    const size_t start = out_.size();
    while (result > 0 &&
           out_.size() - start + 4 + static_cast<size_t>(ss::kReadAheadLength) <= ss::kReadAheadBytes &&
           attached(client) && simulation_.transport().readAheadSafe())
        result = AppendRead(dev, out_, ss::kReadAheadLength, timeout);
}

// Writes the program has already answered for, on the credit it was given: each must be
// taken whole, else the link no longer shows what the device did and is closed.
bool SocketServer::writeBatch(Client& client, const uint8_t* records, size_t size, int32_t timeout) {
    // Each record is a 4-byte length followed by that many bytes. A length larger than what
    // remains in the message, a short write or a detached client fails the batch.
    usb::VrexUSBDevice& dev = *client.backend;
    ss::Reader in(records, size);
    while (in.restSize() > 0) {
        int32_t length = 0;
        if (!in.i32(length) || length < 0 || static_cast<size_t>(length) > in.restSize())
            return false;
        if (!attached(client) || dev.bulkWrite(in.rest(), length, timeout) != length)
            return false;
        in.skip(static_cast<size_t>(length));
    }
    // Attachment is checked again after the last write, because a write fault can take the device
    // off the bus.
    return attached(client);
}

void SocketServer::run() {
    while (!stop_) {
        std::vector<pollfd> fds;
        // Slots 0 and 1 are fixed, so client i sits at fds[i + 2]. Clients accepted during this
        // round are not in fds yet and are first polled in the next round.
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Client& c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        // The 200 ms time-out bounds how long a departed device goes unnoticed, since dropGone
        // runs after every round.
        const int ready = ::poll(fds.data(), fds.size(), 200);
        // EINTR, for example from a signal whose handler called stop(), just falls through to the
        // stop_ check.
        if (ready < 0 && errno != EINTR)
            break;
        if (stop_)
            break;
        if (fds[1].revents & POLLIN)
            accept();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Clients are only marked here and erased after the loop, so indices stay aligned with
            // fds.
            Client& c = clients_[i - 2];
            if (!serve(c)) {
                // A client dropped for a failed message closes its backend as not gone.
                if (c.backend)
                    c.backend->close(false);
                ::close(c.fd);
                c.fd = -1;
            }
        }
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const Client& c) { return c.fd < 0; }),
                       clients_.end());
        dropGone();
    }
}

} // namespace sim
