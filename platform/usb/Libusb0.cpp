/*
 * Resolves libusb 0.1 with dlopen into a table of function pointers, or checks a table handed in
 * by tests. Each Library does this work once, in load(), behind a once_flag, on whichever thread
 * asks first; available() triggers it and reports the outcome, and api() hands out the table
 * afterwards. The process-wide instance is made on first use and never freed.
 */
#include "platform/usb/Libusb0.h"

#include <dlfcn.h>

namespace platform::usb0 {

namespace {

template <typename Fn>
bool lookUp(void* module, const char* name, Fn& out) {
    // dlsym gives an untyped pointer; it is cast to the exact pointer type of the Api entry.
    out = reinterpret_cast<Fn>(dlsym(module, name));
    return out != nullptr;
}

bool complete(const Api& a) {
    return a.usb_init && a.usb_set_debug && a.usb_open && a.usb_close && a.usb_bulk_write &&
           a.usb_bulk_read && a.usb_set_configuration && a.usb_claim_interface &&
           a.usb_release_interface && a.usb_find_devices && a.usb_find_busses &&
           a.usb_control_msg && a.usb_get_busses;
}

} // namespace

Library::Library(std::string soname) : soname_(std::move(soname)) {}

Library::Library(const Api& api) : fromTable_(true), api_(api) {}

Library& Library::Real() {
    // Never unloaded once loaded; never destroyed, so open handles stay valid.
    static Library* lib = new Library("libusb-0.1.so.4");
    return *lib;
}

void Library::load() {
    std::call_once(once_, [this] {
        if (fromTable_) {
            ok_ = complete(api_);
            return;
        }
        // RTLD_NOW resolves every symbol at open time, and RTLD_LOCAL keeps the library's symbols
        // out of the global namespace.
        void* module = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return;
        Api a{};
        // The chain stops at the first missing name, and api_ is left zeroed, so a partly resolved
        // table is never exposed.
        bool all = lookUp(module, "usb_init", a.usb_init) &&
                   lookUp(module, "usb_set_debug", a.usb_set_debug) &&
                   lookUp(module, "usb_open", a.usb_open) &&
                   lookUp(module, "usb_close", a.usb_close) &&
                   lookUp(module, "usb_bulk_write", a.usb_bulk_write) &&
                   lookUp(module, "usb_bulk_read", a.usb_bulk_read) &&
                   lookUp(module, "usb_set_configuration", a.usb_set_configuration) &&
                   lookUp(module, "usb_claim_interface", a.usb_claim_interface) &&
                   lookUp(module, "usb_release_interface", a.usb_release_interface) &&
                   lookUp(module, "usb_find_devices", a.usb_find_devices) &&
                   lookUp(module, "usb_find_busses", a.usb_find_busses) &&
                   lookUp(module, "usb_control_msg", a.usb_control_msg) &&
                   lookUp(module, "usb_get_busses", a.usb_get_busses);
        // Closing here and leaving ok_ false makes the failure permanent for this object, since
        // the once_flag never runs the loader again.
        if (!all) {
            dlclose(module);
            return;
        }
        // The handle is kept, not closed, for as long as the object lives.
        module_ = module;
        api_ = a;
        ok_ = true;
    });
}

bool Library::available() {
    load();
    return ok_;
}

} // namespace platform::usb0
