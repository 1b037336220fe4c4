#pragma once
// Arrival and removal of the simulated Kestrix process, as the device-notification
// service would report them: the device is there while the simulator answers and says
// its device is on the bus. Stopping the simulator pulls the cable, starting it again
// puts it back; the device leaving on its own (a disconnect request, a reboot) and
// coming back is reported as a removal and an arrival too.
// Test builds only, beside the socket backend that KX_SIM_SOCKET selects.
#include "platform/DeviceNotifier.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// The removals and arrivals (platform event codes, in order) that take the device from
// one look (on the bus or not, attach count) to the next.
std::vector<uint32_t> SimSocketChanges(bool wasPresent, uint32_t wasAttach, bool nowPresent, uint32_t nowAttach);

// Asks the simulator at socketPath every `poll` and reports each change once.
std::unique_ptr<platform::DeviceNotifier> MakeSimSocketNotifier(
    const std::string& socketPath, std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// When the environment names a simulator socket (test builds), device notifications
// come from that simulator from now on; otherwise nothing changes.
void UseSimSocketNotifierFromEnvironment();

// Whether a simulator answers at socketPath (one that stopped is there all the same).
bool SimSocketAnswers(const std::string& socketPath);

} // namespace usb
