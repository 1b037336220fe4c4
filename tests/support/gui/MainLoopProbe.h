#pragma once
// Measures how long the GUI thread is held: a thread of its own queues a call to the
// main loop every period (100 ms, as a desktop pings a window; a bench may ping more
// often so that a hold is seen whole) and notes how long each took to run. The longest
// wait is how long the window did not answer (plus the probe's own share of a busy
// machine). Calls still queued count for as long as they have waited.
#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kxtest {

class MainLoopProbe {
public:
    using Clock = std::chrono::steady_clock;

    explicit MainLoopProbe(std::chrono::milliseconds period = std::chrono::milliseconds(100))
        : state_(std::make_shared<State>()), thread_([this, period] { Run(period); }) {}
    ~MainLoopProbe() { Stop(); }
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // The longest the main loop took to answer a ping since the start or the last Reset,
    // an unanswered one included.
    std::chrono::milliseconds Longest() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        Clock::duration longest = state_->longest;
        if (!state_->pending.empty())
            longest = std::max(longest, Clock::now() - std::max(state_->pending.front(), state_->since));
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }
    long long LongestMs() const { return Longest().count(); }
    // Pings answered so far.
    int Answered() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->answered;
    }
    // Forgets the holds so far (a test's own work held the loop, not the program).
    void Reset() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->longest = Clock::duration::zero();
        state_->since = Clock::now();
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->stop = true;
        }
        state_->wake.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        Clock::duration longest{};
        Clock::time_point since{};
        std::deque<Clock::time_point> pending;  // sent, not answered yet: answered in order
        int answered = 0;
    };

    void Run(std::chrono::milliseconds period) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        while (!state_->stop) {
            const Clock::time_point sent = Clock::now();
            state_->pending.push_back(sent);
            lock.unlock();
            // The state outlives the probe: a ping may be answered after it ended.
            wxTheApp->CallAfter([state = state_, sent] {
                std::lock_guard<std::mutex> l(state->mutex);
                state->longest = std::max(state->longest, Clock::now() - std::max(sent, state->since));
                ++state->answered;
                state->pending.pop_front();
            });
            lock.lock();
            state_->wake.wait_until(lock, sent + period, [this] { return state_->stop; });
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace kxtest
