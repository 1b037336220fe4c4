#include "kestrix_manager/manage/WorkerSlot.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace {

#ifdef KX_TEST_BUILD
std::mutex& FaultMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void(const std::string&)>& Fault() {
    static std::function<void(const std::string&)> fault;
    return fault;
}
#endif

} // namespace

#ifdef KX_TEST_BUILD
void worker_test::SetFault(std::function<void(const std::string& slot)> fault) {
    std::lock_guard<std::mutex> lock(FaultMutex());
    Fault() = std::move(fault);
}
#endif

WorkerSlot::WorkerSlot(std::string name, Failure failed) : name_(std::move(name)), failed_(std::move(failed)) {}

WorkerSlot::~WorkerSlot() { Join(); }

void WorkerSlot::SetFailure(Failure failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = std::move(failed);
}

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

void WorkerSlot::RunCaught(const std::function<void()>& work) {
    std::string what;
    try {
#ifdef KX_TEST_BUILD
        std::function<void(const std::string&)> fault;
        {
            std::lock_guard<std::mutex> lock(FaultMutex());
            fault = Fault();
        }
        if (fault)
            fault(name_);
#endif
        work();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "an unknown error";
    }
    Failure failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed = failed_;
    }
    // Telling may fail as the work did (no memory left): the slot goes on all the same.
    try {
        if (failed)
            failed(what);
        else
            std::fprintf(stderr, "%s stopped: %s\n", name_.c_str(), what.c_str());
    } catch (...) {
    }
}

void WorkerSlot::Run(std::function<void()> work) {
    for (;;) {
        RunCaught(work);
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_.empty()) {
            running_ = false;
            idle_.notify_all();
            return;
        }
        work = std::move(queued_.front().run);
        queued_.pop_front();
    }
}

void WorkerSlot::Enqueue(Work work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
        Launch(std::move(work.run));
        return;
    }
    // The last run queued does the same, after everything asked so far.
    if (work.once && !queued_.empty() && queued_.back().once)
        return;
    queued_.push_back(std::move(work));
}

void WorkerSlot::Request(std::function<void()> work) { Enqueue({std::move(work), false}); }

void WorkerSlot::RequestOnce(std::function<void()> work) { Enqueue({std::move(work), true}); }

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
