/*
 * Passes each update engine line, unchanged, to the device link's log.
 */
#include "kestrix_manager/update/UpdateLog.h"

#include "usb/LinkLog.h"

namespace update {

void Log(const std::string& line) {
    usb::LinkLog(line);
}

} // namespace update
