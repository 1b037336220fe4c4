#include "kestrix_manager/OpenFileHold.h"

namespace kxm {

OpenFileHold::Arrival OpenFileHold::Arrive(const std::string& path) {
    // Earlier paths go first, so a new one waits behind them even when ready.
    if (Ready() && held_.empty())
        return Arrival::HandOnNow;
    if (held_.size() >= kMaxHeld)
        return Arrival::Dropped;
    held_.push_back(path);
    return Arrival::Held;
}

std::vector<std::string> OpenFileHold::TakeReleased() {
    std::vector<std::string> released;
    if (Ready())
        released.swap(held_);
    return released;
}

} // namespace kxm
