/*
 * Polls a device-side operation's status word until it reaches 100, ending early on a read error,
 * a negative value or a stall, and posts each reading as progress when a text is given. Also asks
 * the updater to boot the firmware and restarts the device.
 */
#include "kestrix_manager/update/DeviceStatus.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/WaitTiming.h"

namespace kx_funcs {

namespace {
constexpr int kStatusPollMs = 500;
} // namespace

bool get_status(update::ProgressSink* sink, KXConnection& connection, const std::string& text) {
    const auto device = connection.device();
    const int stallMs = CurrentWaitTiming().statusStallMs;
    int status = 0;
    int previous = 0;
    long unchangedMs = 0;
    // The stall clock restarts on the first read and on each change, and grows by 500 ms per
    // sleep. With a stall limit of 1000 ms, three equal reads in a row end the wait.
    for (bool first = true;; first = false) {
        if (!device || !device->getStatus(status)) {
            update::Log("failed to get status");
            return false;
        }
        if (status < 0) {
            update::Log("status= " + std::to_string(status));
            return false;
        }
        if (!text.empty())
            update::Post(sink, update::ProgressEvent::SecondaryProgress, text, status);
        if (status >= 100)
            return true;
        if (!first && status == previous) {
            if (unchangedMs >= stallMs) {
                update::Log("status did not change for " + std::to_string(unchangedMs / 1000) +
                            " s, giving up");
                return false;
            }
        } else {
            unchangedMs = 0;
        }
        previous = status;
        WaitSleep(kStatusPollMs);
        unchangedMs += kStatusPollMs;
    }
}

void clear_updater(KXConnection& connection) {
    update::Log("booting firmware");
    // With no device, nothing is sent.
    if (const auto device = connection.device()) {
        device->clearUpdater();
        device->reboot();
    }
}

} // namespace kx_funcs
