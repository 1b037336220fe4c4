#pragma once
// The one way the program runs work on a thread of its own: one worker slot per kind of
// work, at most one thread of that kind at a time.
//
// Request never waits: while a worker runs it queues the work, which the running thread
// makes, in the order asked, once the work before it has ended; nothing asked is ever
// dropped or replaced. RequestOnce is for work that does the same whenever it runs (a
// listing, a sweep): it adds nothing while such a run is still queued. The GUI thread
// may ask at any time: it never waits behind a running worker.
//
// A worker's exception ends its work, never the program: the slot catches it and hands
// what failed to its failure handler (on the worker's thread), which ends the flow the
// work was part of and tells the user; the slot goes on with the next work queued.
// Safe from any thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class WorkerSlot {
public:
    // What failed (the exception's text); called on the worker's thread.
    using Failure = std::function<void(const std::string& what)>;

    // `name`: what the slot's work is, for the log and for the tests' faults.
    explicit WorkerSlot(std::string name = "worker", Failure failed = nullptr);
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Set before the first request (a slot made before its owner can say how its flow ends).
    void SetFailure(Failure failed);
    // Runs work on a new thread now, or after the work queued before it.
    void Request(std::function<void()> work);
    // As Request, but nothing is added while the last run queued (not begun) is one of
    // RequestOnce: that run does the same, after everything asked so far.
    void RequestOnce(std::function<void()> work);
    // Waits until no worker runs and none is due; later requests still start.
    void Join();
    bool IsRunning() const;
    const std::string& Name() const { return name_; }

private:
    struct Work {
        std::function<void()> run;
        bool once = false;
    };
    void Enqueue(Work work);
    void Run(std::function<void()> work);
    void RunCaught(const std::function<void()>& work);
    void Launch(std::function<void()> work);

    const std::string name_;
    Failure failed_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::thread thread_;
    bool running_ = false;
    std::deque<Work> queued_;  // asked while one runs, in order
};

#ifdef KX_TEST_BUILD
namespace worker_test {
// Called on the worker's thread before each work of every slot, with the slot's name; a
// test throws from it to see a flow fail as an exception would make it. Null: none.
void SetFault(std::function<void(const std::string& slot)> fault);
} // namespace worker_test
#endif
