/*
 * Writes one message to the link log, prefixed with "function: ".
 */
#include "kestrix_manager/device/KXDeviceLog.h"

#include "usb/LinkLog.h"

void KXDeviceLog(const char* function, const std::string& message) {
    usb::LinkLog(std::string(function) + ": " + message);
}
