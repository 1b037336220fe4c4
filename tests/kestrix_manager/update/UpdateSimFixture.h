#pragma once
// A connection to a simulated Kestrix for the update engine: removals reach the
// connection as the main window passes them on (the handle is closed), the waits run on
// a fast clock (a nominal 100 ms poll sleeps 10 ms), and progress events are recorded.
#include "kestrix_manager/update/UpdateProgress.h"
#include "kestrix_manager/update/WaitTiming.h"
#include "sim/SimHotplug.h"
#include "tests/kestrix_manager/device/KXConnectionSim.h"
#include "tests/kestrix_manager/update/EventRecorder.h"

#include <chrono>
#include <thread>

namespace kxtest {

using RecordedEvent = Recorded<update::ProgressEvent, int64_t>;

class RecordingSink : public update::ProgressSink, public EventRecorder<update::ProgressEvent, int64_t> {
public:
    void post(update::ProgressEvent event, const std::string& text, int64_t value) override {
        record(event, text, value);
    }
};

// Nominal milliseconds pass ten times faster than real ones.
inline kx_funcs::WaitTiming FastTiming() {
    kx_funcs::WaitTiming t;
    t.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10)); };
    t.returnLimitMs = 60 * 1000;
    t.detachLimitMs = 10 * 1000;
    t.statusStallMs = 10 * 1000;
    return t;
}

class UpdateSimTest : public ConnectionSimTest {
protected:
    void TearDown() override {
        stopFollowing();
        ConnectionSimTest::TearDown();
    }

    // A device that reboots as a real one does: away for a while, then back.
    static sim::SimProfile RebootingProfile(const char* name = "v3") {
        auto p = Profile(name);
        p.rebootDelayMs = 150;
        return p;
    }

    // Closes the connection's handle whenever the device leaves the bus.
    void followRemovals() {
        notifier = std::make_unique<sim::SimHotplugNotifier>(kx());
        notifier->start([this](const platform::DeviceChange& change) {
            if (change.eventCode == platform::kDeviceRemoveComplete && connection)
                connection->device()->disconnect();
        });
    }
    void stopFollowing() {
        if (notifier)
            notifier->stop();
        notifier.reset();
    }

    // Commands the device received, in order.
    std::vector<uint8_t> commands() { return kx().commandLog(); }

    kx_funcs::ScopedWaitTiming timing{FastTiming()};
    RecordingSink sink;
    std::unique_ptr<sim::SimHotplugNotifier> notifier;
};

} // namespace kxtest
