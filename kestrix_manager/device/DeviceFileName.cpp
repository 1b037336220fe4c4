/*
 * Decides whether a device-supplied name can stand as one plain file name.
 */
#include "kestrix_manager/device/DeviceFileName.h"

bool IsSafeDeviceFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the zero byte in the set; a plain literal would end at it.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}
