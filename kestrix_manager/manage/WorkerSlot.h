#pragma once
// The one way the program runs work on a thread of its own: one worker slot per kind of
// work, at most one thread of that kind at a time.
//
// Request never waits: while a worker runs it queues the work, which the running thread
// makes, in the order asked, once the work before it has ended; nothing asked is ever
// dropped or replaced. RequestOnce is for work that does the same whenever it runs (a
// listing, a sweep): it adds nothing while such a run is still queued. The GUI thread
// may ask at any time: it never waits behind a running worker, nor behind what a
// finished work leaves to destroy (its captures go on the worker's thread, with no lock
// held; the thread that ran it is reaped by the next thread, never by the asker).
//
// The owner hears that a work has ended from the slot, never by joining: the work's
// `ended` notice runs on the worker's thread once the work has returned or failed (its
// failure told), everything it captured is destroyed, and the slot counts as idle
// unless more work is queued. An owner on the GUI thread posts from it; a posted call
// of the work itself is not its last act.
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
#include <vector>

class WorkerSlot {
public:
    // What failed (the exception's text); called on the worker's thread.
    using Failure = std::function<void(const std::string& what)>;
    // The end notice of one work (see above).
    using Ended = std::function<void()>;

    // `name`: what the slot's work is, for the log and for the tests' faults.
    explicit WorkerSlot(std::string name = "worker", Failure failed = nullptr);
    // Joins: the owner's wait at its own end.
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Set before the first request (a slot made before its owner can say how its flow ends).
    void SetFailure(Failure failed);
    // Runs work on a new thread now, or after the work queued before it; `ended`, when
    // given, follows it however it ends.
    void Request(std::function<void()> work, Ended ended = nullptr);
    // As Request, but nothing is added while the last run queued (not begun) is one of
    // RequestOnce: that run does the same, after everything asked so far, and `ended`
    // follows that run.
    void RequestOnce(std::function<void()> work, Ended ended = nullptr);
    // Waits until no worker runs and none is due; later requests still start. For an
    // owner at its end (a destructor), never for a flow's next step.
    void Join();
    bool IsRunning() const;
    const std::string& Name() const { return name_; }

private:
    struct Work {
        std::function<void()> run;
        std::vector<Ended> ended;
        bool once = false;
    };
    void Enqueue(Work work);
    void Run(Work work);
    // Runs `work` (after the tests' fault, when `fault`); false with `what` on an exception.
    bool Caught(const std::function<void()>& work, bool fault, std::string& what);
    // Hands what failed to the failure handler.
    void Tell(const std::string& what);
    void Launch(Work work);

    const std::string name_;
    Failure failed_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::thread thread_;  // the last thread started; each joins the one before it
    bool running_ = false;
    std::deque<Work> queued_;  // asked while one runs, in order
};

#ifdef KX_TEST_BUILD
namespace worker_test {
// Called on the worker's thread before each work of every slot, with the slot's name; a
// test throws from it to see a flow fail as an exception would make it. Null: none.
void SetFault(std::function<void(const std::string& slot)> fault);
// Called on the worker's thread after each work of every slot has ended, before what it
// captured goes; a test holds a slot's end there to see who waits for it. Null: none.
void SetTail(std::function<void(const std::string& slot)> tail);
} // namespace worker_test
#endif
