#pragma once
// Following a device-side operation by its status word, and leaving updater mode.
#include "kestrix_manager/update/UpdateProgress.h"

#include <string>

class KXConnection;

namespace kx_funcs {

// Polls the device's status every 500 ms until it reaches 100 (true). A failed read, a
// negative status, or a status that stays the same for the stall limit of the current
// wait timing gives false. With a progress text, every value read goes to the sink as
// secondary progress.
bool get_status(update::ProgressSink* sink, KXConnection& connection, const std::string& text);

// Asks the updater to boot the firmware next and restarts the device; the replies are
// not looked at, the caller waits for the device.
void clear_updater(KXConnection& connection);

} // namespace kx_funcs
