#pragma once
// Small device operations of the firmware update. For now: reading the version the
// device runs, which the connection also uses each time it reads the device.
#include "usb/records/FirmwareVersion.h"

#include <atomic>

class KXConnection;

namespace kx_funcs {

// Reads the device's version text into `version` (emptied first) and parses it; true
// when a text came and it is a valid version. After a failed read the record is not
// valid (its text is empty). A transport failure in plain mode
// switches the link to framed transfers once ("old comms") and asks again; a device
// too old for the command counts as "v1.0.0.2".
bool get_version(KXConnection& connection, FirmwareVersion& version, std::atomic<int>& transferMode);

} // namespace kx_funcs
