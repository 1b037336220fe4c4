// Device arrival and removal: the name filter and the registration, with a notifier
// played by the test.
#include "kestrix_manager/device/UsbDeviceNotification.h"

#include "Util/ProductData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace UsbDeviceNotification_test {

class NotificationWindow : public UsbNotificationWindow {
public:
    // These two flags decide how RegisterUsbDeviceNotification treats the window. The tests below
    // show that a window without a native handle is refused with -1. They also show that a window
    // that is not the main window is accepted but gets no events.
    bool hasNativeHandle() const override { return nativeHandle; }
    bool isMainWindow() const override { return mainWindow; }
    // Appends happen under m, so a delivery and a read through taken() never interleave.
    void queueUsbDeviceEvent(UsbDeviceEvent event) override {
        std::lock_guard<std::mutex> l(m);
        events.push_back(event);
    }
    // Returns a copy and does not drain the list. In the test at 121 the size of 1 therefore
    // counts every event since registration.
    std::vector<UsbDeviceEvent> taken() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
    bool nativeHandle = true;
    bool mainWindow = true;
    std::mutex m;
    std::vector<UsbDeviceEvent> events;
};

// A notifier whose deliveries the test makes; counts starts and stops.
struct FakeNotifierState {
    // Holds whatever the last successful start() was given. stop() clears it, so deliver() after
    // an unregister reaches nothing.
    platform::DeviceChangeHandler handler;
    int starts = 0;
    int stops = 0;
    // When set, start() still counts the call but returns false and leaves handler as it was.
    bool refuse = false;
    // Only eventCode and name are filled in; every other DeviceChange field keeps its default.
    void deliver(uint32_t code, const std::string& name) {
        platform::DeviceChange c;
        c.eventCode = code;
        c.name = name;
        if (handler)
            handler(c);
    }
};

// The factory builds a new FakeNotifier for each registration. All of them write into the
// fixture's one state, so starts and stops add up across registrations within a test.
class FakeNotifier : public platform::DeviceNotifier {
public:
    explicit FakeNotifier(FakeNotifierState& s) : s_(s) {}
    bool start(platform::DeviceChangeHandler handler) override {
        ++s_.starts;
        if (s_.refuse)
            return false;
        s_.handler = std::move(handler);
        return true;
    }
    void stop() override {
        ++s_.stops;
        s_.handler = nullptr;
    }

private:
    FakeNotifierState& s_;
};

class UsbNotification : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory captures this, so every notifier made during a test reports into this
        // fixture's state.
        platform::SetDeviceNotifierFactory([this] { return std::make_unique<FakeNotifier>(state); });
    }
    void TearDown() override {
        // Unregistering comes before the factory is reset and before state is destroyed, so no
        // notifier is left holding a reference to a dead state. The test at 161 shows that a null
        // argument returns 0 even when nothing is registered.
        UnregisterUsbDeviceNotification(nullptr);
        platform::SetDeviceNotifierFactory(nullptr);
    }
    std::string Name(uint16_t pid) const {
        return platform::UsbDeviceInterfaceName(product::VendorId(), pid, "5&2B3C&0&1");
    }
    FakeNotifierState state;
};

// "VID_1209&PID_00AB" is exactly 17 characters (4+4+1+4+4). The name matches when the 17
// characters after the first '#' equal that text, compared without case. "#Vid_1209&Pid_00A"
// leaves only 16 characters, so it fails.
TEST(UsbDeviceName, SeventeenCharactersAfterTheFirstHashIgnoringCase) {
    const std::vector<uint16_t> pids = {0x0001, 0x00AB};
    const struct {
        const char* name;
        bool match;
    } cases[] = {
        {"\\\\?\\USB#VID_1209&PID_0001#SER123#{A5DCBF10-6530-11D2-901F-00C04FB951ED}", true},
        {"\\\\?\\usb#vid_1209&pid_00ab#x", true},
        {"#Vid_1209&Pid_00Ab", true},                 // exactly 17 after the "#"
        {"#Vid_1209&Pid_00A", false},                 // 16
        {"\\\\?\\USB#VID_1209&PID_0002#SER", false},  // another product
        {"\\\\?\\USB#VID_1208&PID_0001#SER", false},  // another vendor
        {"USB VID_1209&PID_0001", false},             // no "#"
        {"a#b#VID_1209&PID_0001", false},             // only the first "#" counts
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, IsKestrixDeviceName(c.name, 0x1209, pids)) << c.name;
}

TEST(UsbDeviceName, LibusbNamesHaveTheServiceForm) {
    EXPECT_EQ("\\\\?\\USB#VID_1209&PID_00AB#1&7#{A5DCBF10-6530-11D2-901F-00C04FB951ED}",
              platform::UsbDeviceInterfaceName(0x1209, 0xAB, "1&7"));
    for (uint16_t pid : product::ProductIds())
        EXPECT_TRUE(IsKestrixDeviceName(platform::UsbDeviceInterfaceName(product::VendorId(), pid, "1&2")));
}

TEST_F(UsbNotification, ArrivalAndRemovalOfTheKestrixQueueOneEventEach) {
    NotificationWindow window;
    ASSERT_EQ(0, RegisterUsbDeviceNotification(&window));
    std::string upper = Name(product::ProductIds()[0]);
    state.deliver(platform::kDeviceArrival, upper);
    state.deliver(platform::kDeviceRemoveComplete, upper);
    // A query-remove is not a finished removal, so it queues nothing. The arrival of another
    // vendor's device after it is filtered out by name, which leaves exactly Arrived then Removed.
    state.deliver(platform::kDeviceQueryRemove, upper);
    state.deliver(platform::kDeviceArrival, platform::UsbDeviceInterfaceName(0x046D, 0xC52B, "x"));
    EXPECT_EQ((std::vector<UsbDeviceEvent>{UsbDeviceEvent::Arrived, UsbDeviceEvent::Removed}),
              window.taken());
}

TEST_F(UsbNotification, MessagesOfOtherKindsAreIgnored) {
    NotificationWindow window;
    ASSERT_EQ(0, RegisterUsbDeviceNotification(&window));
    platform::DeviceChange c;
    c.eventCode = platform::kDeviceArrival;
    c.name = Name(product::ProductIds()[0]);
    // Each call from here on differs from an accepted change in one way: no change data, a
    // deviceType other than kDevTypeDeviceInterface, another class GUID, or a name cut short. None
    // of them may queue an event.
    HandleUsbDeviceChange(c.eventCode, nullptr);
    c.deviceType = 3;
    HandleUsbDeviceChange(c.eventCode, &c);
    c.deviceType = platform::kDevTypeDeviceInterface;
    c.classGuid = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
    HandleUsbDeviceChange(c.eventCode, &c);
    c.classGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    c.name = "\\\\?\\USB#VID_1209&PID_0";
    HandleUsbDeviceChange(c.eventCode, &c);
    EXPECT_TRUE(window.taken().empty());
    c.name = Name(product::ProductIds()[0]);
    HandleUsbDeviceChange(c.eventCode, &c);  // the class compares without case
    EXPECT_EQ(1u, window.taken().size());
}

TEST_F(UsbNotification, OnlyTheMainWindowWithAHandleRegisters) {
    // A null window and a window without a handle are turned away before any notifier is started,
    // so starts stays at 0.
    EXPECT_EQ(-1, RegisterUsbDeviceNotification(nullptr));
    NotificationWindow noHandle;
    noHandle.nativeHandle = false;
    EXPECT_EQ(-1, RegisterUsbDeviceNotification(&noHandle));
    EXPECT_EQ(0, state.starts);

    NotificationWindow other;
    other.mainWindow = false;
    ASSERT_EQ(0, RegisterUsbDeviceNotification(&other));
    state.deliver(platform::kDeviceArrival, Name(product::ProductIds()[0]));
    EXPECT_TRUE(other.taken().empty());

    // Registering again first stops the registration made for other. The refused start then
    // returns -1, which leaves one stop and no registration.
    state.refuse = true;
    NotificationWindow main;
    EXPECT_EQ(-1, RegisterUsbDeviceNotification(&main));
    EXPECT_EQ(1, state.stops) << "the earlier registration was dropped first";
}

TEST_F(UsbNotification, UnregisterStopsDeliveryAndIsHarmlessTwice) {
    // With nothing registered, unregistering returns 0 and never calls stop.
    EXPECT_EQ(0, UnregisterUsbDeviceNotification(nullptr));
    EXPECT_EQ(0, state.stops);
    NotificationWindow window;
    ASSERT_EQ(0, RegisterUsbDeviceNotification(&window));
    ASSERT_EQ(0, RegisterUsbDeviceNotification(&window));  // replaces the first
    EXPECT_EQ(2, state.starts);
    EXPECT_EQ(1, state.stops);
    // Keeps a copy of the handler to play a delivery that comes after the unregister.
    auto handler = state.handler;
    EXPECT_EQ(0, UnregisterUsbDeviceNotification(&window));
    EXPECT_EQ(2, state.stops);
    platform::DeviceChange c;
    c.eventCode = platform::kDeviceArrival;
    c.name = Name(product::ProductIds()[0]);
    handler(c);  // a late delivery finds no window
    EXPECT_TRUE(window.taken().empty());
}

}  // namespace UsbDeviceNotification_test
