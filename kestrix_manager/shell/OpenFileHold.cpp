/*
 * Arrive sends a path on at once, queues it or drops it; TakeNext then releases queued paths
 * oldest first while ready.
 */
#include "kestrix_manager/shell/OpenFileHold.h"

namespace kxm {

OpenFileHold::Arrival OpenFileHold::Arrive(const std::string& path, bool ready) {
    // Only an empty queue lets a path skip ahead.
    if (ready && held_.empty())
        return Arrival::HandOnNow;
    if (held_.size() >= kMaxHeld)
        return Arrival::Dropped;
    held_.push_back(path);
    return Arrival::Held;
}

std::optional<std::string> OpenFileHold::TakeNext(bool ready) {
    if (!ready || held_.empty())
        return std::nullopt;
    std::string path = std::move(held_.front());
    held_.pop_front();
    return path;
}

} // namespace kxm
