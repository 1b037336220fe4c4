#pragma once
// Paths that other instances hand over wait here while the program cannot take
// them (before the user has accepted the agreements, while a dialog or a long task
// runs). They are handed on one at a time, in order of arrival, once it can.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace kxm {

class OpenFileHold {
public:
    // At most this many paths wait; later ones are dropped.
    static constexpr std::size_t kMaxHeld = 100;

    enum class Arrival { HandOnNow, Held, Dropped };
    // ready: whether the program can take a path at this moment. A new path waits
    // behind held ones even then, so the order of arrival is kept.
    Arrival Arrive(const std::string& path, bool ready);

    // The oldest held path when ready (no longer held); nothing otherwise.
    std::optional<std::string> TakeNext(bool ready);
    std::size_t HeldCount() const { return held_.size(); }

private:
    std::deque<std::string> held_;
};

} // namespace kxm
