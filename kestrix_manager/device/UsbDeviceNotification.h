#pragma once
// Device arrival and removal reach the main window as queued events: the window
// registers for USB device notifications, every device-change message passes a filter
// down to the Kestrix's own vendor and product ids, and arrival and removal become one
// queued event each. No wx here: the main window implements UsbNotificationWindow.
#include "platform/DeviceNotifier.h"

#include <cstdint>
#include <string>
#include <vector>

enum class UsbDeviceEvent { Arrived, Removed };  // EVT_USB_DEVICE_ARRIVED / _REMOVED

class UsbNotificationWindow {
public:
    virtual ~UsbNotificationWindow() = default;
    virtual bool hasNativeHandle() const = 0;
    // Only the main window acts on device changes.
    virtual bool isMainWindow() const = 0;
    // Adds the event (id 0) to the window's pending events; never handles it in the
    // call. Called on the notifier's thread.
    virtual void queueUsbDeviceEvent(UsbDeviceEvent event) = 0;
};

// 0 when registered; -1 when the window is missing, has no native handle, or the
// notification service refuses. An earlier registration is dropped first.
int RegisterUsbDeviceNotification(UsbNotificationWindow* window);
// Drops the registration, if any; returns 0. No event is queued once it returns.
int UnregisterUsbDeviceNotification(UsbNotificationWindow* window);

// The filter: queues an arrival or removal on the registered main window when the
// message is about the Kestrix (device interface, USB class, name with its ids).
void HandleUsbDeviceChange(uint32_t eventCode, const platform::DeviceChange* data);

// Whether the 17 characters after the first "#" of `name` are, ignoring case,
// "Vid_vvvv&Pid_pppp" for `vendorId` and one of `productIds`.
bool IsKestrixDeviceName(const std::string& name, uint16_t vendorId,
                         const std::vector<uint16_t>& productIds);
// The same with the ids the device interface opens (product data).
bool IsKestrixDeviceName(const std::string& name);
