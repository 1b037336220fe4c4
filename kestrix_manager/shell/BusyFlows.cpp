#include "kestrix_manager/shell/BusyFlows.h"

namespace kxm {

bool BusyFlows::begin(int flow) {
    const bool wasBusy = busy();
    active_.insert(flow);
    return !wasBusy;
}

bool BusyFlows::end(int flow) {
    active_.erase(flow);
    active_.erase(kSharedBusyFlow);
    return !busy();
}

} // namespace kxm
