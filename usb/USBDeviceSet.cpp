/*
 * Makes both backends from a factory (the real one for null) and picks the one that opens the
 * device; a process-wide latch fails every later select once neither backend was available.
 */
#include "usb/USBDeviceSet.h"

#include "usb/CommsErrorSink.h"
#include "usb/LinkLog.h"

#include <atomic>

namespace usb {

namespace {
std::atomic<bool> noBackendLatch{false};
} // namespace

void ResetNoBackendLatchForTests() { noBackendLatch = false; }

USBDeviceSet::USBDeviceSet(std::shared_ptr<USBBackendFactory> factory) {
    if (!factory)
        factory = RealBackendFactory();
    first = factory->makeFirst();
    second = factory->makeSecond();
}

// Each backend releases a device that is still open in its own destructor.
USBDeviceSet::~USBDeviceSet() = default;

bool USBDeviceSet::select(int vendorId, int productId) {
    // Cleared first, so a failed select leaves no stale backend from an earlier open.
    current = nullptr;
    if (noBackendLatch)
        return false;
    const bool firstOk = first && first->isAvailable();
    const bool secondOk = second && second->isAvailable();
    if (!firstOk && !secondOk) {
        // exchange returns the old value, so only one caller shows the message even when several
        // race.
        if (!noBackendLatch.exchange(true)) {
            if (auto sink = GetCommsErrorSink())
                sink->showCommsError(kCommsErrorTitle, kCommsErrorText);
            else
                LinkLog(std::string(kCommsErrorTitle) + ": " + kCommsErrorText);
        }
        return false;
    }
    // The second backend is tried only when the first is unavailable or fails to open.
    if (firstOk && first->open(vendorId, productId))
        current = first.get();
    else if (secondOk && second->open(vendorId, productId))
        current = second.get();
    return current != nullptr;
}

} // namespace usb
