#pragma once
// Paths that other instances hand over wait here while the program cannot take
// them: until the user has accepted the agreements, while the start-up checks run
// and while a long task keeps the program busy. They are handed on in order of
// arrival once all three are over.
#include <cstddef>
#include <string>
#include <vector>

namespace kxm {

class OpenFileHold {
public:
    // At most this many paths wait; later ones are dropped (Arrive says so).
    static constexpr std::size_t kMaxHeld = 100;

    enum class Arrival { HandOnNow, Held, Dropped };
    Arrival Arrive(const std::string& path);

    void SetAgreementsAccepted(bool accepted) { accepted_ = accepted; }
    void SetStartupChecksRunning(bool running) { checking_ = running; }
    void SetBusy(bool busy) { busy_ = busy; }
    bool Ready() const { return accepted_ && !checking_ && !busy_; }

    // When ready, the held paths in order of arrival (no longer held); otherwise none.
    std::vector<std::string> TakeReleased();
    std::size_t HeldCount() const { return held_.size(); }

private:
    bool accepted_ = false;
    bool checking_ = false;
    bool busy_ = false;
    std::vector<std::string> held_;
};

} // namespace kxm
