#pragma once
// libusb 0.1 (Debian's libusb-0.1.so.4), the library behind the libusb-win32-role
// backend. It is loaded at run time, once per Library object: a missing library or
// a missing function leaves it unavailable, and nothing else depends on it. Tests
// build a Library from a fake table.
#include <usb.h>

#include <mutex>
#include <string>

namespace platform::usb0 {

struct Api {
    void (*usb_init)();
    void (*usb_set_debug)(int level);
    usb_dev_handle* (*usb_open)(struct usb_device* dev);
    int (*usb_close)(usb_dev_handle* dev);
    int (*usb_bulk_write)(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
    int (*usb_bulk_read)(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
    int (*usb_set_configuration)(usb_dev_handle* dev, int configuration);
    int (*usb_claim_interface)(usb_dev_handle* dev, int iface);
    int (*usb_release_interface)(usb_dev_handle* dev, int iface);
    int (*usb_find_devices)();
    int (*usb_find_busses)();
    int (*usb_control_msg)(usb_dev_handle* dev, int requestType, int request, int value,
                           int index, char* bytes, int size, int timeout);
    struct usb_bus* (*usb_get_busses)();
};

class Library {
public:
    // Loads `soname` with dlopen on first use and looks up every function of Api.
    explicit Library(std::string soname);
    // A library whose functions are given (tests); available when every entry is set.
    explicit Library(const Api& api);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The process-wide "libusb-0.1.so.4".
    static Library& Real();

    bool available();
    // Valid only while available().
    const Api& api() const { return api_; }

private:
    void load();

    std::string soname_;
    bool fromTable_ = false;
    std::once_flag once_;
    void* module_ = nullptr;
    bool ok_ = false;
    Api api_{};
};

} // namespace platform::usb0
