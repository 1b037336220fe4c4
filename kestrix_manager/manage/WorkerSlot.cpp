#include "kestrix_manager/manage/WorkerSlot.h"

WorkerSlot::~WorkerSlot() { Join(); }

void WorkerSlot::Launch(std::function<void()> work) {
    // Called with mutex_ held and no worker running: the old thread has ended its work
    // and only needs reaping.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // a worker starting its own successor
        else
            thread_.join();
    }
    running_ = true;
    thread_ = std::thread([this, w = std::move(work)]() mutable { Run(std::move(w)); });
}

void WorkerSlot::Run(std::function<void()> work) {
    for (;;) {
        work();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!again_) {
            running_ = false;
            idle_.notify_all();
            return;
        }
        work = std::move(again_);
        again_ = nullptr;
    }
}

void WorkerSlot::Start(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !running_; });
    Launch(std::move(work));
}

void WorkerSlot::Request(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        again_ = std::move(work);
        return;
    }
    Launch(std::move(work));
}

void WorkerSlot::Join() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return !running_; });
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        std::thread t = std::move(thread_);
        lock.unlock();
        t.join();
    }
}

bool WorkerSlot::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}
