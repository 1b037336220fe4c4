#pragma once
// Measures how long the GUI thread is held: a thread of its own queues a call to the
// main loop every 100 ms, as a desktop pings a window, and notes how long each took to
// run. The longest wait is how long the window did not answer (plus the probe's own
// share of a busy machine). Calls still queued when the probe ends count too.
#include <wx/app.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kxtest {

class MainLoopProbe {
public:
    using Clock = std::chrono::steady_clock;

    MainLoopProbe() : state_(std::make_shared<State>()), thread_([this] { Run(); }) {}
    ~MainLoopProbe() { Stop(); }
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // The longest the main loop took to answer a ping so far, an unanswered one included.
    std::chrono::milliseconds Longest() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        Clock::duration longest = state_->longest;
        if (!state_->pending.empty())
            longest = std::max(longest, Clock::now() - state_->pending.front());
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }
    // Pings answered so far.
    int Answered() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->answered;
    }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct State {
        std::mutex mutex;
        Clock::duration longest{};
        std::deque<Clock::time_point> pending;  // sent, not answered yet: answered in order
        int answered = 0;
    };

    void Run() {
        while (!stop_.load()) {
            const Clock::time_point sent = Clock::now();
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                state_->pending.push_back(sent);
            }
            // The state outlives the probe: a ping may be answered after it ended.
            std::shared_ptr<State> state = state_;
            wxTheApp->CallAfter([state, sent] {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->longest = std::max(state->longest, Clock::now() - sent);
                ++state->answered;
                state->pending.pop_front();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::shared_ptr<State> state_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kxtest
