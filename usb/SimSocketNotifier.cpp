#include "usb/SimSocketNotifier.h"

#include "Util/ProductData.h"
#include "usb/SimSocketDevice.h"
#include "usb/SimSocketProtocol.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace usb {
namespace {

// How long a connection is waited for by a simulator that takes none.
constexpr int kConnectLimitMs = 1000;

class SimSocketNotifier : public platform::DeviceNotifier {
public:
    SimSocketNotifier(std::string path, std::chrono::milliseconds poll) : path_(std::move(path)), poll_(poll) {}
    ~SimSocketNotifier() override { stop(); }

    bool start(platform::DeviceChangeHandler handler) override {
        stop();
        if (!handler)
            return false;
        handler_ = std::move(handler);
        running_ = true;
        thread_ = std::thread([this] { Watch(); });
        return true;
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        handler_ = nullptr;
    }

private:
    // What one look found: whether the simulator answers, whether its device is on the
    // bus, and its attach count. `known` is false when the simulator answered the
    // connection but not the question in time (busy in a long transfer): nothing changes.
    struct Look {
        bool known = true;
        bool answered = false;  // by a running simulator, whose attach count it holds
        bool present = false;
        uint32_t attach = 0;
    };

    Look LookNow() {
        Look look;
        if (fd_ < 0) {
            bool stalled = false;
            fd_ = ConnectSimSocket(path_, kConnectLimitMs, &stalled);
            if (fd_ < 0) {
                // No simulator: no device. One that takes no connection (stopped) is a
                // device that hangs on the bus: nothing changes.
                look.known = !stalled;
                return look;
            }
        }
        const uint8_t query = simsocket::kPresence;
        uint8_t reply[16];
        pollfd p{fd_, POLLIN, 0};
        if (::send(fd_, &query, 1, MSG_NOSIGNAL) != 1 || ::poll(&p, 1, kAnswerLimitMs) <= 0) {
            // Asked again on a fresh connection next time.
            CloseLink();
            look.known = SimSocketAnswers(path_) ? false : true;
            return look;
        }
        const ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
        simsocket::Reader in(reply, n > 0 ? static_cast<size_t>(n) : 0);
        int32_t present = 0, attach = 0;
        if (!in.i32(present) || !in.i32(attach)) {
            // A closed connection: the simulator went away.
            CloseLink();
            look.known = SimSocketAnswers(path_) ? false : true;
            return look;
        }
        look.answered = true;
        look.present = present != 0;
        look.attach = static_cast<uint32_t>(attach);
        return look;
    }

    void CloseLink() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void Report(uint32_t code) {
        platform::DeviceChange change;
        change.eventCode = code;
        const auto pids = product::ProductIds();
        change.name = platform::UsbDeviceInterfaceName(product::VendorId(), pids.empty() ? 0 : pids.front(), "sim");
        handler_(change);
    }

    void Watch() {
        // Only changes are reported, as the notification service does.
        Look was = LookNow();
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_) {
            if (wake_.wait_for(lock, poll_, [this] { return !running_; }))
                break;
            lock.unlock();
            Look now = LookNow();
            if (!now.answered)
                now.attach = was.attach;  // no simulator: no count to compare
            else if (!was.answered)
                was.attach = now.attach;  // one started since: its count so far is no leave
            if (now.known) {
                for (uint32_t code : SimSocketChanges(was.present, was.attach, now.present, now.attach))
                    Report(code);
                was = now;
            }
            lock.lock();
        }
        CloseLink();
    }

    static constexpr int kAnswerLimitMs = 3000;
    std::string path_;
    std::chrono::milliseconds poll_;
    platform::DeviceChangeHandler handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::thread thread_;
    int fd_ = -1;  // the watcher's own connection; its thread only
};

} // namespace

std::vector<uint32_t> SimSocketChanges(bool wasPresent, uint32_t wasAttach, bool nowPresent, uint32_t nowAttach) {
    std::vector<uint32_t> codes;
    // The attach count grows each time the device leaves: every leave between two looks
    // is a removal, and a leave while it was already away means it came back first.
    // Two at most: the window only needs to see the last state reached the same way.
    // A count that went down belongs to a simulator started anew.
    const uint32_t leaves = nowAttach >= wasAttach ? std::min<uint32_t>(nowAttach - wasAttach, 2) : 0;
    bool present = wasPresent;
    for (uint32_t i = 0; i < leaves; ++i) {
        if (!present)
            codes.push_back(platform::kDeviceArrival);
        codes.push_back(platform::kDeviceRemoveComplete);
        present = false;
    }
    if (nowPresent != present)
        codes.push_back(nowPresent ? platform::kDeviceArrival : platform::kDeviceRemoveComplete);
    return codes;
}

bool SimSocketAnswers(const std::string& socketPath) {
    bool stalled = false;
    const int fd = ConnectSimSocket(socketPath, kConnectLimitMs, &stalled);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 || stalled;
}

std::unique_ptr<platform::DeviceNotifier> MakeSimSocketNotifier(const std::string& socketPath,
                                                                std::chrono::milliseconds poll) {
    return std::make_unique<SimSocketNotifier>(socketPath, poll);
}

void UseSimSocketNotifierFromEnvironment() {
    const std::string path = SimSocketFromEnvironment();
    if (path.empty())
        return;
    platform::SetDeviceNotifierFactory([path] { return MakeSimSocketNotifier(path); });
}

} // namespace usb
