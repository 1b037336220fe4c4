/*
 * Turns libusb hotplug events into DeviceChange records shaped like the system's device-interface
 * broadcasts, and picks the notifier the program gets. The libusb notifier opens its own context,
 * registers one callback for arrivals and departures of every device, and polls that context on a
 * private thread. The callback builds the interface name from the device descriptor and bus
 * position, then calls the stored handler on that thread. A process-wide factory, guarded by a
 * mutex, lets tests replace the libusb notifier; the destructor stops a notifier that is still
 * running.
 */
#include "platform/DeviceNotifier.h"

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace platform {

const char* const kUsbDeviceInterfaceGuid = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

std::string UsbDeviceInterfaceName(uint16_t vendorId, uint16_t productId,
                                   const std::string& instance) {
    // At most 17 characters plus the terminator ("VID_FFFF&PID_FFFF"), so 32 never truncates;
    // vendor 0x1a, product 0x2b and instance "1&5" give \\?\USB#VID_001A&PID_002B#1&5#{class}.
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendorId, productId);
    return std::string("\\\\?\\USB#") + ids + "#" + instance + "#" + kUsbDeviceInterfaceGuid;
}

namespace {

class LibusbDeviceNotifier : public DeviceNotifier {
public:
    ~LibusbDeviceNotifier() override { stop(); }

    bool start(DeviceChangeHandler handler) override {
        // Starting again first tears down any earlier context, thread and handler, so one notifier
        // never runs two polling threads.
        stop();
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return false;
        if (libusb_init(&ctx_) != 0) {
            ctx_ = nullptr;
            return false;
        }
        handler_ = std::move(handler);
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        // Flags of 0 leave out enumeration, so devices already attached are not reported; only
        // later changes are.
        if (libusb_hotplug_register_callback(ctx_, static_cast<libusb_hotplug_event>(events),
                                             static_cast<libusb_hotplug_flag>(0),
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, &LibusbDeviceNotifier::onEvent,
                                             this, &callback_) != LIBUSB_SUCCESS) {
            libusb_exit(ctx_);
            ctx_ = nullptr;
            handler_ = nullptr;
            return false;
        }
        running_ = true;
        // Each poll ends after at most 100 ms, so the loop sees running_ cleared within about that
        // long after stop.
        thread_ = std::thread([this] {
            while (running_) {
                timeval tv{0, 100 * 1000};
                libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            }
        });
        return true;
    }

    void stop() override {
        if (!ctx_)
            return;
        // running_ is cleared and the callback deregistered before the join so the thread leaves
        // its loop; handler_ is cleared only after the join, so no callback runs without it.
        running_ = false;
        libusb_hotplug_deregister_callback(ctx_, callback_);
        if (thread_.joinable())
            thread_.join();
        libusb_exit(ctx_);
        ctx_ = nullptr;
        handler_ = nullptr;
    }

private:
    static int LIBUSB_CALL onEvent(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* self) {
        auto* me = static_cast<LibusbDeviceNotifier*>(self);
        libusb_device_descriptor desc{};
        // A device whose descriptor cannot be read, or a change that comes after the handler was
        // cleared, is dropped.
        if (libusb_get_device_descriptor(device, &desc) != 0 || !me->handler_)
            return 0;
        // Bus number and device address form the instance, e.g. bus 2, address 7 gives "2&7".
        const std::string instance = std::to_string(libusb_get_bus_number(device)) + "&" +
                                     std::to_string(libusb_get_device_address(device));
        DeviceChange change;
        // Only arrival and departure are registered, so anything that is not an arrival is
        // reported as removal complete.
        change.eventCode = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? kDeviceArrival
                                                                        : kDeviceRemoveComplete;
        change.name = UsbDeviceInterfaceName(desc.idVendor, desc.idProduct, instance);
        me->handler_(change);
        return 0;  // stay registered
    }

    libusb_context* ctx_ = nullptr;
    libusb_hotplug_callback_handle callback_ = 0;
    DeviceChangeHandler handler_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

std::mutex factoryMutex;
DeviceNotifierFactory currentFactory;

} // namespace

std::unique_ptr<DeviceNotifier> MakeLibusbDeviceNotifier() {
    return std::make_unique<LibusbDeviceNotifier>();
}

void SetDeviceNotifierFactory(DeviceNotifierFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    currentFactory = std::move(factory);
}

std::unique_ptr<DeviceNotifier> MakeDeviceNotifier() {
    DeviceNotifierFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        // The factory is copied under the lock and called outside it, so a factory may itself call
        // SetDeviceNotifierFactory without deadlock.
        factory = currentFactory;
    }
    // An empty factory, never set or reset, falls back to libusb.
    return factory ? factory() : MakeLibusbDeviceNotifier();
}

} // namespace platform
