/*
 * Polls the simulated device on its own thread and turns changes in its presence, attach count and
 * product id into removal and arrival events for the handler given to start. start records the
 * current state, so only later changes are reported, and each poll compares with the one before
 * it. Notifiers keep a reference to the device, so it must outlive every notifier the factory
 * makes.
 */
#include "sim/SimHotplug.h"

#include "Util/ProductData.h"

namespace sim {

SimHotplugNotifier::SimHotplugNotifier(SimKestrix& kestrix, std::chrono::milliseconds poll)
    : kestrix_(kestrix), poll_(poll) {}

SimHotplugNotifier::~SimHotplugNotifier() {
    stop();
}

bool SimHotplugNotifier::start(platform::DeviceChangeHandler handler) {
    stop();
    running_ = true;
    // Like the service, it reports changes from now on, not the device as it is.
    bool present = kestrix_.present();
    uint64_t attach = kestrix_.attachCount();
    uint16_t pid = kestrix_.productId();
    thread_ = std::thread([this, handler = std::move(handler), present, attach, pid]() mutable {
        auto change = [&](uint32_t code, uint16_t pid) {
            platform::DeviceChange c;
            c.eventCode = code;
            c.name = platform::UsbDeviceInterfaceName(product::VendorId(), pid, "SIM0001");
            if (handler)
                handler(c);
        };
        while (running_) {
            std::this_thread::sleep_for(poll_);
            const bool nowPresent = kestrix_.present();
            const uint64_t nowAttach = kestrix_.attachCount();
            const uint16_t nowPid = kestrix_.productId();
            // A device that left and came back between two looks still left once.
            const bool left = nowAttach != attach;
            // Example: the device is present at both looks but its attach count moved from 3 to 4,
            // so a removal with the old product id is reported, then an arrival with the new one.
            if (present && (!nowPresent || left))
                change(platform::kDeviceRemoveComplete, pid);
            if (nowPresent && (!present || left))
                change(platform::kDeviceArrival, nowPid);
            present = nowPresent;
            attach = nowAttach;
            pid = nowPid;
        }
    });
    return true;
}

void SimHotplugNotifier::stop() {
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

platform::DeviceNotifierFactory SimHotplugFactory(SimKestrix& kestrix) {
    return [&kestrix] { return std::make_unique<SimHotplugNotifier>(kestrix); };
}

} // namespace sim
