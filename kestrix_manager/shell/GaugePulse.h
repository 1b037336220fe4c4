#pragma once
// A pulse that keeps a gauge moving while the length of a task is unknown: a thread
// reports 0, 10, ..., 100 two hundred milliseconds apart, holds full for another 400
// and starts again at 0. Stopping wakes the thread at once rather than after its
// current pause, so the GUI thread that stops it does not wait.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kxm {

class GaugePulse {
public:
    using Tick = std::function<void(int value)>;

    // tick is called on the pulse thread (it posts an event; it must not touch windows).
    // `step` is the pause between two values (the hold is twice that more).
    explicit GaugePulse(Tick tick, std::chrono::milliseconds step = std::chrono::milliseconds(200));
    ~GaugePulse();  // stops
    GaugePulse(const GaugePulse&) = delete;
    GaugePulse& operator=(const GaugePulse&) = delete;

    // Starts the thread unless it runs; false when it already ran.
    bool Start();
    // Clears the flag and waits for the thread to end.
    void Stop();
    bool IsRunning() const;

private:
    void Loop();

    Tick tick_;
    std::chrono::milliseconds step_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    std::thread thread_;
};

} // namespace kxm
