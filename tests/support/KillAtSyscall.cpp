/*
 * Runs a piece of work in a forked child that strace holds, and has strace kill the child or fail
 * its system calls, then reports how the child ended. RunTraced holds the child on a pipe until
 * the tracer has attached, and the child also waits for its marker call to be traced before the
 * work starts. KillAtSyscall and RunInjected turn the child's wait status into their own results.
 * KillAtEachSyscall repeats KillAtSyscall with the kill moved one call later each time.
 */
#include "tests/support/KillAtSyscall.h"
#include "tests/support/SyscallTracer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kxtest {

// Zero only when the shell could run strace and strace exited with 0.
bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

namespace {

// For syscalls "rename", action "signal=KILL:when=2" and pid 42 this builds: strace -qq -o
// /dev/null -e trace=rename -e inject=rename:signal=KILL:when=2 -p 42.
pid_t Inject(pid_t pid, const std::string& syscalls, const std::string& action, bool marked,
             bool everyThread = false) {
    std::vector<std::string> args{"strace", "-qq", "-o", "/dev/null"};
    if (everyThread)
        args.push_back("-f");
    for (const std::string& a : {std::string("-e"), "trace=" + syscalls, std::string("-e"),
                                 "inject=" + syscalls + ":" + action, std::string("-p"), std::to_string(pid)})
        args.push_back(a);
    return HoldWithStrace(args, pid, marked);
}

} // namespace

pid_t AttachInjector(pid_t pid, const std::string& syscalls, const std::string& action) {
    // Passes `marked` as false, where the RunTraced callers pass true.
    return Inject(pid, syscalls, action, false);
}

pid_t AttachKiller(pid_t pid, const std::string& syscalls, int when) {
    return AttachInjector(pid, syscalls, "signal=KILL:when=" + std::to_string(when));
}

namespace {

// Runs work in a forked child that `attach` has a tracer hold before the work begins.
// The child's wait status, or nothing when no tracer could attach.
std::optional<int> RunTraced(const std::function<int()>& work, const std::function<pid_t(pid_t child)>& attach) {
    // The child blocks on this pipe until the parent writes 'g', which it does only after the
    // tracer has attached.
    int go[2];
    if (::pipe(go) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        // Any tracer may attach (a tracer that is not this child's parent).
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        char byte = 0;
        // If the parent closes its end without writing, the read returns 0 and the child exits
        // with 3 before the work runs.
        if (::read(go[0], &byte, 1) != 1 || byte != 'g')
            ::_exit(3);
        ::close(go[0]);
        // strace names itself the tracer before it traces: the work begins only once the
        // tracer has traced this child's marker call.
        if (!WaitUntilTraced())
            ::_exit(3);
        ::_exit(work());
    }
    ::close(go[0]);
    const pid_t tracer = attach(child);
    // The held child is killed and reaped here, so no process is left behind.
    if (tracer < 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(go[1]);
        return std::nullopt;
    }
    const char byte = 'g';
    const bool sent = ::write(go[1], &byte, 1) == 1;
    ::close(go[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::waitpid(tracer, nullptr, 0);
    // Child and tracer are both reaped before this check, so no process outlives the call.
    if (!sent)
        return std::nullopt;
    return status;
}

} // namespace

KillOutcome KillAtSyscall(const std::function<void()>& work, const std::string& syscalls, int when,
                          bool everyThread) {
    const std::optional<int> status = RunTraced(
        [&] {
            work();
            return 0;
        },
        [&](pid_t child) {
            return Inject(child, syscalls, "signal=KILL:when=" + std::to_string(when), true, everyThread);
        });
    if (!status)
        return KillOutcome::NoTracer;
    // Any other end counts as Finished, including a nonzero exit or a different signal.
    return WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL ? KillOutcome::Killed : KillOutcome::Finished;
}

int RunInjected(const std::function<int()>& work, const std::string& syscalls, const std::string& action) {
    const std::optional<int> status =
        RunTraced(work, [&](pid_t child) { return Inject(child, syscalls, action, true); });
    if (!status)
        return -1;
    // With shell-style codes, a child ended by SIGKILL (9) gives 137.
    return WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
}

int KillAtEachSyscall(const std::function<void()>& work, const std::string& syscalls,
                      const std::function<void(int when)>& check, bool everyThread) {
    int kills = 0;
    // At most 999 runs, so a work that is killed on every run returns 999.
    for (int when = 1; when < 1000; ++when) {
        const KillOutcome outcome = KillAtSyscall(work, syscalls, when, everyThread);
        if (outcome == KillOutcome::NoTracer)
            return -1;
        if (outcome == KillOutcome::Finished)
            break;
        ++kills;
        // Runs in the parent once the killed child has been reaped, so the check sees the files
        // that child left.
        check(when);
    }
    return kills;
}

} // namespace kxtest
