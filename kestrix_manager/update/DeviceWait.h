#pragma once
// Following the Kestrix through its reboots: waiting for it to come back and to go.
// Both poll the connection every 100 ms, read the cancel flag between polls, and end at
// the limits of the current wait timing as if cancelled.
#include <atomic>

class KXConnection;

namespace kx_funcs {

// True once the device is connected; false when cancelled (or the return limit passed)
// first. Re-opens the device on every second failed one-second cycle.
bool wait_for_kx_connection(KXConnection& connection, const std::atomic<bool>& cancel);

// False once the device is gone; true when cancelled (or the detach limit passed) while
// it is still connected.
bool wait_while_connected(KXConnection& connection, const std::atomic<bool>& cancel);

} // namespace kx_funcs
