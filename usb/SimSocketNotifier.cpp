#include "usb/SimSocketNotifier.h"

#include "Util/ProductData.h"
#include "usb/SimSocketDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace usb {
namespace {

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
    void Watch() {
        // Only changes are reported, as the notification service does.
        bool present = SimSocketAnswers(path_);
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_) {
            if (wake_.wait_for(lock, poll_, [this] { return !running_; }))
                break;
            lock.unlock();
            const bool now = SimSocketAnswers(path_);
            if (now != present) {
                present = now;
                platform::DeviceChange change;
                change.eventCode = now ? platform::kDeviceArrival : platform::kDeviceRemoveComplete;
                const auto pids = product::ProductIds();
                change.name = platform::UsbDeviceInterfaceName(product::VendorId(), pids.empty() ? 0 : pids.front(),
                                                               "sim");
                handler_(change);
            }
            lock.lock();
        }
    }

    std::string path_;
    std::chrono::milliseconds poll_;
    platform::DeviceChangeHandler handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::thread thread_;
};

} // namespace

bool SimSocketAnswers(const std::string& socketPath) {
    sockaddr_un addr{};
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return answers;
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
