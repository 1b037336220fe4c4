#pragma once
// Device arrival and removal, as the operating system's device-notification service
// reports them: one message per change, shaped like the service's broadcast record
// (event code, device type, interface class, device interface name). On this platform
// libusb's hotplug events stand in for the service; tests and the simulated Kestrix
// plug in their own notifier through the factory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

constexpr uint32_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
constexpr uint32_t kDeviceQueryRemove = 0x8001;     // DBT_DEVICEQUERYREMOVE
constexpr uint32_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
constexpr uint32_t kDevTypeDeviceInterface = 5;     // DBT_DEVTYP_DEVICEINTERFACE

// The interface class of USB devices (GUID_DEVINTERFACE_USB_DEVICE).
extern const char* const kUsbDeviceInterfaceGuid;  // "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"

struct DeviceChange {
    uint32_t eventCode = 0;
    uint32_t deviceType = kDevTypeDeviceInterface;
    std::string classGuid = kUsbDeviceInterfaceGuid;
    std::string name;
};

// The interface name of a USB device: "\\?\USB#VID_vvvv&PID_pppp#instance#{class}".
std::string UsbDeviceInterfaceName(uint16_t vendorId, uint16_t productId,
                                   const std::string& instance);

using DeviceChangeHandler = std::function<void(const DeviceChange&)>;

class DeviceNotifier {
public:
    virtual ~DeviceNotifier() = default;
    // Starts delivering changes of every USB device to `handler`, on a thread of the
    // notifier's own. False (and nothing delivered) when the service is unavailable.
    virtual bool start(DeviceChangeHandler handler) = 0;
    // Stops delivering; no handler call runs once it returns. Safe to call twice.
    virtual void stop() = 0;
};

// libusb hotplug.
std::unique_ptr<DeviceNotifier> MakeLibusbDeviceNotifier();

using DeviceNotifierFactory = std::function<std::unique_ptr<DeviceNotifier>()>;
// The notifier that registrations use from now on; an empty factory restores libusb.
// Thread-safe.
void SetDeviceNotifierFactory(DeviceNotifierFactory factory);
std::unique_ptr<DeviceNotifier> MakeDeviceNotifier();

} // namespace platform
