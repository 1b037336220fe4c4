#include "usb/SimSocketDevice.h"

#include "usb/SimSocketProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace usb {

namespace ss = simsocket;

namespace {

// The process answers at once; this only bounds a hung simulator.
constexpr int kAnswerGraceMs = 5000;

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
    drop();
}

void SimSocketDevice::drop() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int SimSocketDevice::closedResult() const {
    return gone_ ? kDeviceGone : kTransferFailed;
}

bool SimSocketDevice::isAvailable() {
    return !path_.empty() && path_.size() < sizeof(sockaddr_un::sun_path);
}

bool SimSocketDevice::call(const std::vector<uint8_t>& message, std::vector<uint8_t>& answer,
                           int timeoutMs) {
    if (fd_ < 0)
        return false;
    gone_ = true;  // until the answer is in
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
        drop();
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int wait = (timeoutMs > 0 ? timeoutMs : 0) + kAnswerGraceMs;
    int ready;
    do {
        ready = ::poll(&p, 1, wait);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        drop();
        return false;
    }
    answer.resize(ss::kMaxMessage);
    const ssize_t n = ::recv(fd_, answer.data(), answer.size(), 0);
    if (n <= 0) {  // the simulator closed the connection: the device left the bus
        drop();
        return false;
    }
    answer.resize(static_cast<size_t>(n));
    gone_ = false;
    return true;
}

bool SimSocketDevice::open(int vendorId, int productId) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop();
    gone_ = false;
    if (!isAvailable())
        return false;
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        drop();
        return false;
    }
    std::vector<uint8_t> msg{ss::kOpen};
    ss::PutI32(msg, vendorId);
    ss::PutI32(msg, productId);
    std::vector<uint8_t> answer;
    if (!call(msg, answer, 0))
        return false;
    ss::Reader in(answer.data(), answer.size());
    int32_t ok = 0, packetSize = 0;
    uint16_t bcd = 0;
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
    std::vector<uint8_t> msg{ss::kClose, static_cast<uint8_t>(deviceGone ? 1 : 0)};
    std::vector<uint8_t> answer;
    call(msg, answer, 0);
    drop();
    return true;
}

int SimSocketDevice::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return closedResult();
    if (length < 0 || static_cast<size_t>(length) + 8 > ss::kMaxMessage)
        return kTransferFailed;
    std::vector<uint8_t> msg{ss::kWrite};
    ss::PutI32(msg, timeoutMs);
    msg.insert(msg.end(), data, data + length);
    std::vector<uint8_t> answer;
    if (!call(msg, answer, timeoutMs))
        return kDeviceGone;
    ss::Reader in(answer.data(), answer.size());
    int32_t result = 0;
    if (!in.i32(result) || result > length)
        return kTransferFailed;
    return result;
}

int SimSocketDevice::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return closedResult();
    if (length < 0)
        return kTransferFailed;
    std::vector<uint8_t> msg{ss::kRead};
    ss::PutI32(msg, length);
    ss::PutI32(msg, timeoutMs);
    std::vector<uint8_t> answer;
    if (!call(msg, answer, timeoutMs))
        return kDeviceGone;
    ss::Reader in(answer.data(), answer.size());
    int32_t result = 0;
    if (!in.i32(result))
        return kTransferFailed;
    if (result < 0)
        return result;
    if (result > length || static_cast<size_t>(result) != in.restSize())
        return kTransferFailed;
    std::memcpy(buffer, in.rest(), static_cast<size_t>(result));
    return result;
}

int SimSocketDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                     uint16_t index, uint8_t* buffer, int length, int timeoutMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return closedResult();
    if (length < 0 || static_cast<size_t>(length) + 16 > ss::kMaxMessage ||
        (length > 0 && !buffer))
        return kTransferFailed;
    const bool toHost = (requestType & 0x80) != 0;
    std::vector<uint8_t> msg{ss::kControl, requestType, request};
    ss::PutU16(msg, value);
    ss::PutU16(msg, index);
    ss::PutI32(msg, length);
    ss::PutI32(msg, timeoutMs);
    if (!toHost && length > 0)
        msg.insert(msg.end(), buffer, buffer + length);
    std::vector<uint8_t> answer;
    if (!call(msg, answer, timeoutMs))
        return kDeviceGone;
    ss::Reader in(answer.data(), answer.size());
    int32_t result = 0;
    if (!in.i32(result))
        return kTransferFailed;
    if (result < 0 || !toHost)
        return result > length ? kTransferFailed : result;
    if (result > length || static_cast<size_t>(result) != in.restSize())
        return kTransferFailed;
    std::memcpy(buffer, in.rest(), static_cast<size_t>(result));
    return result;
}

std::string SimSocketFromEnvironment() {
#if defined(KX_TEST_BUILD) && KX_TEST_BUILD
    const char* path = std::getenv(ss::kSocketEnv);
    return path ? std::string(path) : std::string();
#else
    return std::string();
#endif
}

std::shared_ptr<USBBackendFactory> SimSocketBackendFactory(const std::string& socketPath) {
    return std::make_shared<SocketFactory>(socketPath);
}

} // namespace usb
