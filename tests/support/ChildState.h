#pragma once
// Waits for a helper process a test or bench started (the simulator, a server) by its
// state, never by a time: a busy machine may take seconds to make a simulator's
// 100,000 files, and a process that ends instead is seen at once.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

namespace kxtest {

// Whether child `pid` has ended. It is not reaped: its status stays for the caller's
// waitpid.
inline bool ChildEnded(pid_t pid) {
    siginfo_t info{};
    return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits until `path` exists (the socket a helper serves on) or child `pid` has ended;
// true for the path.
inline bool WaitForPathOrEnd(pid_t pid, const std::filesystem::path& path) {
    std::error_code ec;
    while (!std::filesystem::exists(path, ec)) {
        if (pid <= 0 || ChildEnded(pid))
            return std::filesystem::exists(path, ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Asks child `pid` to stop and waits until it has ended (a simulator removes its files
// on the way out, which takes seconds with many of them); returns its wait status.
inline int StopChild(pid_t pid, int signal = SIGTERM) {
    int status = 0;
    if (pid <= 0)
        return status;
    kill(pid, signal);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace kxtest
