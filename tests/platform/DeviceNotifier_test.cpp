// libusb hotplug as the device-notification service: it starts and stops cleanly
// (no USB devices exist here, so nothing is delivered).
#include "platform/DeviceNotifier.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(LibusbDeviceNotifier, StartsStopsAndRestarts) {
    auto notifier = platform::MakeLibusbDeviceNotifier();
    std::atomic<int> delivered{0};
    if (!notifier->start([&](const platform::DeviceChange&) { ++delivered; }))
        GTEST_SKIP() << "libusb hotplug is not available here";
    notifier->stop();
    notifier->stop();
    ASSERT_TRUE(notifier->start([&](const platform::DeviceChange&) { ++delivered; }));
    notifier.reset();  // the destructor stops it
}

TEST(DeviceNotifierFactory, ReplacedAndRestored) {
    struct Null : platform::DeviceNotifier {
        bool start(platform::DeviceChangeHandler) override { return false; }
        void stop() override {}
    };
    platform::SetDeviceNotifierFactory([] { return std::make_unique<Null>(); });
    EXPECT_FALSE(platform::MakeDeviceNotifier()->start(nullptr));
    platform::SetDeviceNotifierFactory(nullptr);
    EXPECT_NE(nullptr, platform::MakeDeviceNotifier());
}
