/*
 * Keeps one registration, a window pointer and a platform notifier, both behind one mutex.
 * Register drops any earlier registration, records the window, then starts a notifier whose
 * callback runs HandleUsbDeviceChange. That filter checks the interface type, the class GUID and
 * the vendor and product text, then queues on the window while holding the mutex. Unregister takes
 * both out under the lock and stops the old notifier after releasing it.
 */
#include "kestrix_manager/device/UsbDeviceNotification.h"

#include "Util/ProductData.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr size_t kIdTextLength = 17;  // "Vid_vvvv&Pid_pppp"

// The window is set before the notifier starts, so the first delivery finds it; the notifier is
// stored only once its start succeeded.
std::mutex registrationMutex;
UsbNotificationWindow* registeredWindow = nullptr;
std::unique_ptr<platform::DeviceNotifier> notifier;

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Hands the notifier out rather than stopping it here: stop waits for a delivery in progress, and
// that delivery takes this same mutex in HandleUsbDeviceChange, so stopping under the lock could
// wait forever.
std::unique_ptr<platform::DeviceNotifier> TakeRegistration() {
    std::lock_guard<std::mutex> lock(registrationMutex);
    registeredWindow = nullptr;
    return std::move(notifier);
}

} // namespace

bool IsKestrixDeviceName(const std::string& name, uint16_t vendorId,
                         const std::vector<uint16_t>& productIds) {
    const auto hash = name.find('#');
    // The subtraction counts the characters after the first "#"; fewer than 17 cannot hold the
    // ids. The check comes first, so substr never runs short.
    if (hash == std::string::npos || name.size() - hash - 1 < kIdTextLength)
        return false;
    const std::string ids = name.substr(hash + 1, kIdTextLength);
    for (uint16_t pid : productIds) {
        char expected[kIdTextLength + 1];
        // %04X gives upper-case, zero-padded hex: vendor 0x1A2B with product 0x3 gives
        // "Vid_1A2B&Pid_0003". EqualNoCase lets a name written "vid_1a2b&pid_0003" match too.
        std::snprintf(expected, sizeof expected, "Vid_%04X&Pid_%04X", vendorId, pid);
        if (EqualNoCase(ids, expected))
            return true;
    }
    return false;
}

bool IsKestrixDeviceName(const std::string& name) {
    return IsKestrixDeviceName(name, product::VendorId(), product::ProductIds());
}

void HandleUsbDeviceChange(uint32_t eventCode, const platform::DeviceChange* data) {
    if (!data || data->deviceType != platform::kDevTypeDeviceInterface)
        return;
    if (!EqualNoCase(data->classGuid, platform::kUsbDeviceInterfaceGuid))
        return;
    if (!IsKestrixDeviceName(data->name))
        return;
    UsbDeviceEvent event;
    if (eventCode == platform::kDeviceArrival)
        event = UsbDeviceEvent::Arrived;
    else if (eventCode == platform::kDeviceRemoveComplete)
        event = UsbDeviceEvent::Removed;
    else
        return;
    // Held while queueing, so that no event reaches a window after unregistering.
    std::lock_guard<std::mutex> lock(registrationMutex);
    if (!registeredWindow || !registeredWindow->isMainWindow())
        return;
    registeredWindow->queueUsbDeviceEvent(event);
}

int RegisterUsbDeviceNotification(UsbNotificationWindow* window) {
    // Dropping first makes a repeated call replace the registration rather than add a second
    // notifier.
    UnregisterUsbDeviceNotification(window);
    if (!window || !window->hasNativeHandle())
        return -1;
    auto fresh = platform::MakeDeviceNotifier();
    if (!fresh)
        return -1;
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        registeredWindow = window;
    }
    if (!fresh->start([](const platform::DeviceChange& change) {
            HandleUsbDeviceChange(change.eventCode, &change);
        })) {
        // Withdraws the window set above. The fresh notifier, never stored, is destroyed when this
        // function returns.
        TakeRegistration();
        return -1;
    }
    std::lock_guard<std::mutex> lock(registrationMutex);
    notifier = std::move(fresh);
    return 0;
}

int UnregisterUsbDeviceNotification(UsbNotificationWindow*) {
    auto old = TakeRegistration();
    if (old)
        old->stop();  // waits for a delivery in progress
    return 0;
}
