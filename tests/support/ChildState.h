#pragma once
// Helper processes a test or bench starts (the simulator, a server): started so that they
// end with it, and waited for by their state, never by a time: a busy machine may take
// seconds to make a simulator's 100,000 files, and a process that ends instead is seen
// at once.
#include "tests/support/EndWithParent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kxtest {

struct ChildOptions {
    ChildOptions(std::string output = "/dev/null", bool errorsToo = false,
                 std::vector<std::pair<std::string, std::string>> env = {})
        : output(std::move(output)), errorsToo(errorsToo), env(std::move(env)) {}
    std::string output;  // its standard output
    bool errorsToo;      // its standard error too
    std::vector<std::pair<std::string, std::string>> env;  // set for it alone
};

// Starts argv[0] (a path) with `argv`; it ends with the calling process. Its pid.
inline pid_t StartChild(std::vector<std::string> argv, const ChildOptions& options = {}) {
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    EndWithParent(parent);
    for (const auto& [name, value] : options.env)
        setenv(name.c_str(), value.c_str(), 1);
    const int fd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || (options.errorsToo && dup2(fd, 2) < 0))
        _exit(127);
    execv(raw[0], raw.data());
    _exit(127);
}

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
