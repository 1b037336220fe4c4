/*
 * Keeps one process-wide error sink behind a mutex, so the shell can install or replace it while a
 * worker thread fetches it. The getter returns a shared_ptr copy, which keeps the sink alive while
 * it is being called.
 */
#include "usb/CommsErrorSink.h"

#include <mutex>

namespace usb {

const char* const kCommsErrorTitle = "VREX Communications Error";
const char* const kCommsErrorText =
    "Unable to find WinUSB or libusb support on the system. Please make sure that you have "
    "plugged in your VREX device and that it has been recognized by the system, then "
    "restart the application.";

namespace {
std::mutex sinkMutex;
std::shared_ptr<CommsErrorSink> sink;
} // namespace

void SetCommsErrorSink(std::shared_ptr<CommsErrorSink> s) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = std::move(s);
}

std::shared_ptr<CommsErrorSink> GetCommsErrorSink() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    return sink;
}

} // namespace usb
