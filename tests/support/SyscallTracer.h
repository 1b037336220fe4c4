#pragma once
// The system tracer (strace) held on a thread of this very process while the object
// lives: it records the thread's calls of `syscalls` (file descriptors shown with their
// paths) and, when asked, makes them fail as a full or broken disk would ("error=ENOSPC",
// "error=EIO"), counted from the `when`-th call, or only those that name one of `paths`
// (a path, a name given to an *at call, or a descriptor of that path). With `follow`, the
// threads the traced one starts are held too.
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace kxtest {

struct TraceRequest {
    TraceRequest(std::string calls, std::string injected = "", int from = 1, std::vector<std::string> named = {},
                 bool andStarted = false, int to = 0)
        : syscalls(std::move(calls)), fault(std::move(injected)), when(from), paths(std::move(named)),
          follow(andStarted), last(to) {}
    std::string syscalls;             // "fsync,renameat"
    std::string fault;                // "" (record only) or strace's "error=EIO"
    int when = 1;                     // the first call that fails
    std::vector<std::string> paths;   // only calls that name these (all calls when empty)
    bool follow = false;              // also the threads the thread starts
    int last = 0;                     // the last call that fails (0: every one from `when`)
};

// Starts strace with `args` (its whole command line, naming `tid` with -p) and returns
// its pid once it holds the thread, or -1 when it could not attach (it has then ended).
// When `tid` is the calling thread, held means strace has traced a marker call of it
// (strace names itself the tracer before it traces). With `marked`, strace traces the
// marker of another process too, which that process waits for with WaitUntilTraced.
pid_t HoldWithStrace(std::vector<std::string> args, pid_t tid, bool marked = false);

// For a process that HoldWithStrace(..., marked) holds: returns once strace traces this
// thread's calls (true), or once it has no tracer any more (false).
bool WaitUntilTraced();

// The undefined-behaviour sanitizer's type checks probe memory by a write to a pipe on
// the checking thread, and end the process when that write fails: a thread whose writes
// are made to fail cannot run under it.
#ifdef KX_SANITIZER_TREE
constexpr bool kThreadWritesMayFail = false;
#else
constexpr bool kThreadWritesMayFail = true;
#endif

class SyscallTracer {
public:
    // Holds the thread `tid` of this process (the caller's: ThisThread()).
    SyscallTracer(pid_t tid, const TraceRequest& request);
    ~SyscallTracer();
    SyscallTracer(const SyscallTracer&) = delete;
    SyscallTracer& operator=(const SyscallTracer&) = delete;

    // Whether strace holds the thread (false: strace is missing or could not attach).
    bool attached() const { return tracer_ > 0; }
    // Lets the thread go; the calls it made are then in lines().
    void stop();
    // One line per call traced, as strace writes it (after stop()).
    std::vector<std::string> lines() const;

    static pid_t ThisThread();

private:
    pid_t tracer_ = -1;
    std::string log_;
};

} // namespace kxtest
