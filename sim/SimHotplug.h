#pragma once
// Arrival and removal of the simulated Kestrix as the device-notification service
// reports them: a notifier that watches the device's presence (cable pulled or put
// back, reboots, the updater coming up under another product id) and reports each
// removal and each arrival once, with the interface name of its vendor and product id.
#include "platform/DeviceNotifier.h"
#include "sim/SimKestrix.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace sim {

class SimHotplugNotifier : public platform::DeviceNotifier {
public:
    explicit SimHotplugNotifier(SimKestrix& kestrix,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(2));
    ~SimHotplugNotifier() override;

    bool start(platform::DeviceChangeHandler handler) override;
    void stop() override;

private:
    SimKestrix& kestrix_;
    std::chrono::milliseconds poll_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// For platform::SetDeviceNotifierFactory: notifiers of this device.
platform::DeviceNotifierFactory SimHotplugFactory(SimKestrix& kestrix);

} // namespace sim
