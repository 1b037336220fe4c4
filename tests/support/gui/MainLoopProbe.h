#pragma once
// Pings the GUI thread's main loop every 100 ms from a thread of its own, as a desktop
// pings a window, and keeps the longest time a ping waited for its answer: how long the
// GUI thread was held. Only meaningful while the test runs the event loop.
#include <wx/app.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kxtest {

class MainLoopProbe {
public:
    using Clock = std::chrono::steady_clock;

    MainLoopProbe() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] {
            std::unique_lock<std::mutex> lock(state->mutex);
            while (!state->stop) {
                const auto sent = Clock::now();
                state->answered = false;
                lock.unlock();
                wxTheApp->CallAfter([state, sent] {
                    std::lock_guard<std::mutex> l(state->mutex);
                    state->longest = std::max(state->longest, Clock::now() - sent);
                    state->answered = true;
                    state->changed.notify_all();
                });
                lock.lock();
                // The next ping once this one is answered and 100 ms have passed; an
                // unanswered ping counts for as long as it waits.
                state->changed.wait_until(lock, sent + std::chrono::milliseconds(100), [&] { return state->stop; });
                state->changed.wait(lock, [&] { return state->stop || state->answered; });
                if (!state->answered)
                    state->longest = std::max(state->longest, Clock::now() - sent);
            }
        });
    }
    ~MainLoopProbe() {
        {
            std::lock_guard<std::mutex> l(state_->mutex);
            state_->stop = true;
            state_->changed.notify_all();
        }
        thread_.join();
    }
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // The longest wait of a ping so far, in milliseconds.
    long long LongestMs() const {
        std::lock_guard<std::mutex> l(state_->mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(state_->longest).count();
    }
    void Reset() {
        std::lock_guard<std::mutex> l(state_->mutex);
        state_->longest = Clock::duration::zero();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        bool answered = true;
        Clock::duration longest = Clock::duration::zero();
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace kxtest
