#pragma once
// Which flows hold the main window busy. Flows that run by themselves beside others (the
// device listing, the firmware check and the ECU data backup that follow a connect) each
// hold the window on their own key, so that one of them ending leaves it busy while
// another still runs. Every other flow shares one key, which any end releases: the
// commands a user starts (a delete, a send) end with the device listing they start.
#include <set>

namespace kxm {

enum BusyFlow : int {
    kSharedBusyFlow = 0,
    kListingBusyFlow = 1,
    kFirmwareCheckBusyFlow = 2,
    kEcuBackupBusyFlow = 3,
};

class BusyFlows {
public:
    // True when the window was not busy before.
    bool begin(int flow);
    // True when the window is not busy afterwards.
    bool end(int flow);
    bool busy() const { return !active_.empty(); }
    void clear() { active_.clear(); }

private:
    std::set<int> active_;
};

} // namespace kxm
