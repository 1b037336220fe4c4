#pragma once
// Kills a piece of work at a chosen system call, as a crash or a kill -9 would land
// there: the work runs in a forked child that the system tracer (strace, installed by
// scripts/install-deps.sh) attaches to, killing it on the `when`-th call of any of
// `syscalls` ("renameat,renameat2,rename"). The child is let go only once the tracer
// holds it.
#include <functional>
#include <string>
#include <sys/types.h>

namespace kxtest {

enum class KillOutcome {
    Killed,    // the work died at that call
    Finished,  // it made fewer such calls and ended by itself
    NoTracer,  // strace could not be started or could not attach
};

// With `everyThread`, the calls of the threads the work starts count too (strace -f).
KillOutcome KillAtSyscall(const std::function<void()>& work, const std::string& syscalls, int when,
                          bool everyThread = false);

// Kills the work at each call of `syscalls` in turn (the first, then, in a new child,
// the second, ...) until one run ends by itself; `check` runs after every kill. Returns
// how many kills landed, or -1 when no tracer could attach.
int KillAtEachSyscall(const std::function<void()>& work, const std::string& syscalls,
                      const std::function<void(int when)>& check, bool everyThread = false);

// Whether strace can be run here.
bool HaveStrace();

// Has strace hold the running process `pid` (its thread of that id only) and kill it at
// the `when`-th call of `syscalls` from now. Returns the tracer's pid once it holds the
// process, or -1 when it could not attach (the caller waits for the tracer to end).
pid_t AttachKiller(pid_t pid, const std::string& syscalls, int when);

// As AttachKiller, with what strace does to those calls given in its own terms:
// "error=ENOSPC" fails every one of them with that error, "error=ENOSPC:when=2" the second.
pid_t AttachInjector(pid_t pid, const std::string& syscalls, const std::string& action);

// Runs `work` in a forked child whose calls of `syscalls` strace tampers with as
// `action` says (see AttachInjector). Returns the child's exit status (work's result),
// 128 + the signal when one ended it, or -1 when no tracer could attach.
int RunInjected(const std::function<int()>& work, const std::string& syscalls, const std::string& action);

} // namespace kxtest
