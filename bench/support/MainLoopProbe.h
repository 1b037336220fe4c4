#pragma once
// Pings the GUI thread's main loop from a thread of its own, as a desktop pings a window,
// and keeps the longest any ping waited for its answer: the longest the GUI thread was
// held while the probe ran. It pings every 10 ms, more often than a desktop does, so a
// hold is seen whole to within 10 ms. Start and stop it on the GUI thread, which must
// run its event loop meanwhile.
#include <wx/app.h>
#include <wx/event.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kxbench {

class MainLoopProbe {
public:
    using Clock = std::chrono::steady_clock;

    explicit MainLoopProbe(std::chrono::milliseconds period = std::chrono::milliseconds(10))
        : thread_([this, period] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!stop_) {
                  const auto sent = Clock::now();
                  handler_.CallAfter([this, sent] {
                      const auto waited = Clock::now() - sent;
                      longest_ = std::max(longest_, waited);
                  });
                  wake_.wait_for(lock, period, [this] { return stop_; });
              }
          }) {}
    ~MainLoopProbe() { Stop(); }
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // Stops pinging; answers still queued are dropped with the probe.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // Read on the GUI thread, where the answers run.
    Clock::duration Longest() const { return longest_; }

private:
    wxEvtHandler handler_;
    Clock::duration longest_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace kxbench
