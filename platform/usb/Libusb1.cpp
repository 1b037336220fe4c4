/*
 * Builds the table of the linked libusb-1.0 functions and wraps it in a Library that runs init
 * once, on the first available() or context() call, and keeps the resulting context.
 */
#include "platform/usb/Libusb1.h"

namespace platform::usb1 {

const Api& RealApi() {
    static const Api api{
        libusb_init,
        libusb_exit,
        libusb_get_device_list,
        libusb_free_device_list,
        libusb_get_device_descriptor,
        libusb_open,
        libusb_close,
        libusb_set_auto_detach_kernel_driver,
        libusb_set_configuration,
        libusb_claim_interface,
        libusb_release_interface,
        libusb_bulk_transfer,
        libusb_control_transfer,
    };
    return api;
}

// api_ is a reference, so the table passed in must outlive the Library; the static table of
// RealApi() does.
Library::Library(const Api& api) : api_(api) {}

Library& Library::Real() {
    // Never destroyed: open handles may outlive static destruction order.
    static Library* lib = new Library(RealApi());
    return *lib;
}

void Library::load() {
    std::call_once(once_, [this] {
        libusb_context* ctx = nullptr;
        // A null init entry or a nonzero result leaves ok_ false and context() null for the life
        // of the object.
        if (api_.init && api_.init(&ctx) == 0) {
            ctx_ = ctx;
            ok_ = true;
        }
    });
}

bool Library::available() {
    load();
    return ok_;
}

libusb_context* Library::context() {
    load();
    return ctx_;
}

} // namespace platform::usb1
