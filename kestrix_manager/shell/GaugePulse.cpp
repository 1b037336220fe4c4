/*
 * Runs Loop on its own thread between Start and Stop, with running_ under mutex_ as the only
 * shared state.
 */
#include "kestrix_manager/shell/GaugePulse.h"

#include <chrono>

namespace kxm {

GaugePulse::GaugePulse(Tick tick, std::chrono::milliseconds step) : tick_(std::move(tick)), step_(step) {}

GaugePulse::~GaugePulse() { Stop(); }

bool GaugePulse::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return false;
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void GaugePulse::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        // The thread is joined after the lock is released, since Loop must retake mutex_ to see
        // running_ cleared.
        ending = std::move(thread_);
    }
    changed_.notify_all();
    if (ending.joinable())
        ending.join();
}

bool GaugePulse::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void GaugePulse::Loop() {
    using std::chrono::milliseconds;
    int value = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        lock.unlock();
        tick_(value);
        lock.lock();
        milliseconds pause = step_;
        value += 10;
        // After the tick of 100, value becomes 110 and wraps to 0 with a pause of three steps,
        // which is 600 ms for the default step.
        if (value > 100) {
            value = 0;
            pause += 2 * step_;
        }
        if (changed_.wait_for(lock, pause, [this] { return !running_; }))
            break;
    }
}

} // namespace kxm
