// Arrival and removal of the simulated Kestrix reach the registered main window as one
// queued event each.
#include "kestrix_manager/device/UsbDeviceNotification.h"

#include "sim/KestrixSimulation.h"
#include "sim/SimHotplug.h"
#include "usb/USBManagerHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace UsbArrival_simtest {

using namespace std::chrono_literals;

// Keeps the queued events guarded by m_, so the test thread can read them while the notifier
// queues them.
class ArrivalWindow : public UsbNotificationWindow {
public:
    bool hasNativeHandle() const override { return true; }
    bool isMainWindow() const override { return true; }
    void queueUsbDeviceEvent(UsbDeviceEvent e) override {
        std::lock_guard<std::mutex> l(m_);
        events_.push_back(e);
    }
    // Returns a copy taken under the lock, so callers compare it without holding m_.
    std::vector<UsbDeviceEvent> events() {
        std::lock_guard<std::mutex> l(m_);
        return events_;
    }
    // Waits until `n` events arrived (or a second passed), then a little longer for
    // any that should not come.
    std::vector<UsbDeviceEvent> settle(size_t n) {
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (events().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // The extra 30 ms lets a surplus event show up, so an exact comparison catches duplicates.
        std::this_thread::sleep_for(30ms);
        return events();
    }

private:
    std::mutex m_;
    std::vector<UsbDeviceEvent> events_;
};

class UsbArrivalSim : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = *sim::BuiltInProfile("v3");
        // A 40 ms reboot delay keeps the reboot test short. The simulation's hotplug notifier is
        // installed before the window registers, and 0 means the registration succeeded.
        p.rebootDelayMs = 40;
        simulation = std::make_unique<sim::KestrixSimulation>(p);
        platform::SetDeviceNotifierFactory(sim::SimHotplugFactory(simulation->kestrix()));
        ASSERT_EQ(0, RegisterUsbDeviceNotification(&window));
    }
    // Unregisters first, then drops the notifier factory so later tests do not use this
    // simulation's.
    void TearDown() override {
        UnregisterUsbDeviceNotification(&window);
        platform::SetDeviceNotifierFactory(nullptr);
    }
    ArrivalWindow window;
    std::unique_ptr<sim::KestrixSimulation> simulation;
};

using Events = std::vector<UsbDeviceEvent>;

TEST_F(UsbArrivalSim, PulledAndPutBack) {
    simulation->unplug();
    EXPECT_EQ(Events{UsbDeviceEvent::Removed}, window.settle(1));
    simulation->plugIn();
    // settle(2) returns the whole record, so the earlier removal stays first and the arrival
    // follows once.
    EXPECT_EQ((Events{UsbDeviceEvent::Removed, UsbDeviceEvent::Arrived}), window.settle(2));
}

TEST_F(UsbArrivalSim, RebootLeavesAndComesBackOnce) {
    usb::USBManagerHost host(simulation->factory());
    ASSERT_TRUE(host.connect());
    // One reboot through the host must give exactly one removal followed by one arrival.
    ASSERT_TRUE(host.reboot());
    EXPECT_EQ((Events{UsbDeviceEvent::Removed, UsbDeviceEvent::Arrived}), window.settle(2));
}

TEST_F(UsbArrivalSim, NothingAfterUnregistering) {
    UnregisterUsbDeviceNotification(&window);
    simulation->unplug();
    simulation->plugIn();
    // With no window registered, none of the two changes has been queued 60 ms later.
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(window.events().empty());
}

}  // namespace UsbArrival_simtest
