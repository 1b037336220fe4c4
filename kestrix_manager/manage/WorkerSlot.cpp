#include "kestrix_manager/manage/WorkerSlot.h"

#include <cstdio>
#include <exception>
#include <memory>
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
std::function<void(const std::string&)>& Tail() {
    static std::function<void(const std::string&)> tail;
    return tail;
}
// The hook as it is now, called outside its lock.
void CallHook(std::function<void(const std::string&)>& (*hook)(), const std::string& slot) {
    std::function<void(const std::string&)> call;
    {
        std::lock_guard<std::mutex> lock(FaultMutex());
        call = hook();
    }
    if (call)
        call(slot);
}
#endif

} // namespace

#ifdef KX_TEST_BUILD
void worker_test::SetFault(std::function<void(const std::string& slot)> fault) {
    std::lock_guard<std::mutex> lock(FaultMutex());
    Fault() = std::move(fault);
}
void worker_test::SetTail(std::function<void(const std::string& slot)> tail) {
    std::lock_guard<std::mutex> lock(FaultMutex());
    Tail() = std::move(tail);
}
#endif

WorkerSlot::WorkerSlot(std::string name, Failure failed) : name_(std::move(name)), failed_(std::move(failed)) {}

WorkerSlot::~WorkerSlot() { Join(); }

void WorkerSlot::SetFailure(Failure failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = std::move(failed);
}

void WorkerSlot::Launch(Work work) {
    // Called with mutex_ held and no worker running. The thread before may still be
    // telling its end: the new thread reaps it, so the asker never waits for it.
    auto before = std::make_shared<std::thread>(std::move(thread_));
    running_ = true;
    try {
        thread_ = std::thread([this, before, w = std::move(work)]() mutable {
            if (before->joinable())
                before->join();
            before.reset();
            Run(std::move(w));
        });
    } catch (...) {
        // No thread to be had: the slot stays as it was, and the asker hears why.
        thread_ = std::move(*before);
        running_ = false;
        throw;
    }
}

bool WorkerSlot::Caught(const std::function<void()>& work, bool fault, std::string& what) {
    try {
#ifdef KX_TEST_BUILD
        if (fault)
            CallHook(Fault, name_);
#else
        (void)fault;
#endif
        work();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "an unknown error";
    }
    return false;
}

void WorkerSlot::Tell(const std::string& what) {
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

void WorkerSlot::Run(Work work) {
    for (;;) {
        std::string what;
        if (!Caught(work.run, true, what))
            Tell(what);
#ifdef KX_TEST_BUILD
        try {
            CallHook(Tail, name_);
        } catch (...) {
        }
#endif
        // What the work captured goes here, on this thread and with no lock held: no one
        // asking waits for it.
        work.run = nullptr;
        std::vector<Ended> ended = std::move(work.ended);
        work.ended.clear();
        std::unique_ptr<Work> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued_.empty()) {
                running_ = false;
                idle_.notify_all();
            } else {
                next = std::make_unique<Work>(std::move(queued_.front()));
                queued_.pop_front();
            }
        }
        for (Ended& notice : ended) {
            if (notice && !Caught(notice, false, what))
                Tell(what);
            notice = nullptr;
        }
        if (!next)
            return;
        work = std::move(*next);
    }
}

void WorkerSlot::Enqueue(Work work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
        Launch(std::move(work));
        return;
    }
    // The last run queued does the same, after everything asked so far; it tells this
    // asker's end too.
    if (work.once && !queued_.empty() && queued_.back().once) {
        for (Ended& notice : work.ended)
            queued_.back().ended.push_back(std::move(notice));
        return;
    }
    queued_.push_back(std::move(work));
}

namespace {

std::vector<WorkerSlot::Ended> Notices(WorkerSlot::Ended ended) {
    std::vector<WorkerSlot::Ended> notices;
    if (ended)
        notices.push_back(std::move(ended));
    return notices;
}

} // namespace

void WorkerSlot::Request(std::function<void()> work, Ended ended) {
    Enqueue({std::move(work), Notices(std::move(ended)), false});
}

void WorkerSlot::RequestOnce(std::function<void()> work, Ended ended) {
    Enqueue({std::move(work), Notices(std::move(ended)), true});
}

void WorkerSlot::Join() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        idle_.wait(lock, [&] { return !running_; });
        // The last thread has joined every one before it; one started while this waits
        // (by an end notice) is waited for too.
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
            return;
        std::thread t = std::move(thread_);
        lock.unlock();
        t.join();
        lock.lock();
    }
}

bool WorkerSlot::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}
