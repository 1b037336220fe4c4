#pragma once
// libusb-1.0, the library behind the WinUSB-role backend. The calls go through a
// table so that the backend's own logic (device choice, configuration, endpoints,
// error codes, partial reads) can be tested with a fake table; the real table
// points at the library. The library context is made once per Library object.
#include <libusb-1.0/libusb.h>

#include <mutex>

namespace platform::usb1 {

struct Api {
    int (*init)(libusb_context** ctx);
    void (*exit)(libusb_context* ctx);
    ssize_t (*get_device_list)(libusb_context* ctx, libusb_device*** list);
    void (*free_device_list)(libusb_device** list, int unref);
    int (*get_device_descriptor)(libusb_device* dev, libusb_device_descriptor* desc);
    int (*open)(libusb_device* dev, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*set_auto_detach_kernel_driver)(libusb_device_handle* handle, int enable);
    int (*set_configuration)(libusb_device_handle* handle, int configuration);
    int (*claim_interface)(libusb_device_handle* handle, int iface);
    int (*release_interface)(libusb_device_handle* handle, int iface);
    int (*bulk_transfer)(libusb_device_handle* handle, unsigned char endpoint,
                         unsigned char* data, int length, int* transferred,
                         unsigned int timeoutMs);
    int (*control_transfer)(libusb_device_handle* handle, uint8_t requestType,
                            uint8_t request, uint16_t value, uint16_t index,
                            unsigned char* data, uint16_t length, unsigned int timeoutMs);
};

// The table of the linked library.
const Api& RealApi();

// One initialised library: `init` runs on first use, once; a failed init leaves the
// library unavailable for the life of the object. The context is never torn down
// while the process runs (devices may still be open).
class Library {
public:
    explicit Library(const Api& api);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The process-wide library over RealApi().
    static Library& Real();

    bool available();
    libusb_context* context();
    const Api& api() const { return api_; }

private:
    void load();

    const Api& api_;
    std::once_flag once_;
    libusb_context* ctx_ = nullptr;
    bool ok_ = false;
};

} // namespace platform::usb1
