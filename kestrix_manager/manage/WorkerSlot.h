#pragma once
// One worker slot of the Manage page: at most one thread of its kind at a time.
//
// Start waits for the previous worker of the kind, then starts the new one: a request
// of a kind never interrupts a running one. Request never waits: while a worker runs it
// only marks one more run, which the running thread makes when its work ends (several
// requests meanwhile make one run). The GUI thread uses Request for work that may wait
// on the device connection's lock, so it never blocks behind it; workers may use either.
// Safe from any thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WorkerSlot {
public:
    WorkerSlot() = default;
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Waits for the running worker, then runs work on a new thread.
    void Start(std::function<void()> work);
    // Runs work on a new thread now, or once more after the running one.
    void Request(std::function<void()> work);
    // Waits until no worker runs and none is due; later requests still start.
    void Join();
    bool IsRunning() const;

private:
    void Run(std::function<void()> work);
    void Launch(std::function<void()> work);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::thread thread_;
    bool running_ = false;
    std::function<void()> again_;  // the run marked while one runs
};
