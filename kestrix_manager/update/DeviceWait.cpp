#include "kestrix_manager/update/DeviceWait.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/WaitTiming.h"

namespace kx_funcs {

namespace {
constexpr int kPollMs = 100;
constexpr int kPollsPerCycle = 10;
} // namespace

bool wait_for_kx_connection(KXConnection& connection, const std::atomic<bool>& cancel) {
    const int limitMs = CurrentWaitTiming().returnLimitMs;
    long waitedMs = 0;
    bool connected = connection.isConnected();
    for (int cycle = 1; !connected; ++cycle) {
        if (cycle % 2 == 0) {
            if (const auto device = connection.device())
                device->connect();
        }
        // A device that is back (re-opened above, or by the arrival handler) ends the
        // cycle at the next poll: the rest of the second would be spent on nothing.
        for (int i = 0; i < kPollsPerCycle && !cancel && !connected; ++i) {
            WaitSleep(kPollMs);
            waitedMs += kPollMs;
            connected = connection.isConnected();
        }
        if (cancel || connected)
            break;
        if (waitedMs >= limitMs) {
            update::Log("device did not come back");
            break;
        }
    }
    update::Log("connecting to device");
    return connected;
}

bool wait_while_connected(KXConnection& connection, const std::atomic<bool>& cancel) {
    const int limitMs = CurrentWaitTiming().detachLimitMs;
    long waitedMs = 0;
    while (connection.isConnected()) {
        if (cancel)
            return true;
        if (waitedMs >= limitMs) {
            update::Log("device did not disconnect");
            return true;
        }
        WaitSleep(kPollMs);
        waitedMs += kPollMs;
    }
    return false;
}

} // namespace kx_funcs
