#pragma once
// For a process a test starts (the simulator, a server, the program): it ends when the
// test's process ends, however that ends. A child left running after a crash keeps the
// test's output pipe open, so ctest waited out the test's whole timeout, and it keeps
// its socket and files.
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kxtest {

// In the child, between fork and exec (only calls that are safe there). `parent` is the
// test process's pid, taken before the fork. The signal comes when the thread that
// forked ends: fork from the test's own thread, not from a worker that ends earlier.
inline void EndWithParent(pid_t parent, int signal = SIGTERM) {
    prctl(PR_SET_PDEATHSIG, signal);
    if (getppid() != parent)  // the parent ended before the line above
        _exit(127);
}

} // namespace kxtest
