#pragma once
// An X server of the process's own (Xvfb), for programs that open windows: the GUI
// test harness and the GUI benches. Their windows, pointer moves, clicks and focus then
// never meet another program's, nor show on the user's desktop.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kxtest {

// One start of an X server of this program's own: on `display` (":N"), or, when it is
// empty, on the first number the server finds free. The number it listens on, with its
// pid in `pid`; empty when it did not start (it is then gone).
inline std::string TryOwnDisplay(const std::string& display, pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::string();
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        std::string fd = std::to_string(fds[1]);
        // KX_GUI_SCREEN (as "1024x768x24") tries the windows on another screen size;
        // KX_GUI_XVFB names the server program (the harness's own test gives one).
        const char* screen = std::getenv("KX_GUI_SCREEN");
        const char* server = std::getenv("KX_GUI_XVFB");
        if (!server || !*server)
            server = "Xvfb";
        std::vector<const char*> args{server};
        if (!display.empty())
            args.push_back(display.c_str());
        for (const char* arg : {"-displayfd", fd.c_str(), "-screen", "0", screen && *screen ? screen : "1280x1024x24",
                                "-nolisten", "tcp"})
            args.push_back(arg);
        args.push_back(nullptr);
        execvp(server, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    // Ready once it has written its number; a server that stops first closes the pipe.
    // A loaded machine takes seconds to start one.
    pollfd p{fds[0], POLLIN, 0};
    bool complete = false;
    while (poll(&p, 1, 30000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n') {
            complete = true;
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!complete || number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return std::string();
    }
    return number;
}

// Each test program gets an X server of its own, so ctest may run them side by side
// without their windows, pointer moves and clicks meeting. Started before any thread
// exists; the server dies with this process. Returns its pid, or -1: none started, or
// KX_GUI_SHARED_DISPLAY asks for the environment's display (as xvfb-run gives one).
inline pid_t StartOwnDisplay() {
    if (std::getenv("KX_GUI_SHARED_DISPLAY"))
        return -1;
    pid_t pid = -1;
    std::string number = TryOwnDisplay(std::string(), pid);
    // The number the server picked may be held by an X server it cannot see (another
    // namespace's, or one that started at the same moment): other numbers are tried, in
    // an order of this process's own, until a server of its own starts. Numbers whose
    // lock file another server holds are passed over.
    constexpr int kFirst = 100, kNumbers = 900, kTries = 24;
    const int from = static_cast<int>(getpid()) % kNumbers;
    for (int i = 0, tried = 0; number.empty() && i < kNumbers && tried < kTries; ++i) {
        const int candidate = kFirst + (from + i * 37) % kNumbers;
        struct stat lock {};
        if (lstat(("/tmp/.X" + std::to_string(candidate) + "-lock").c_str(), &lock) == 0)
            continue;
        ++tried;
        number = TryOwnDisplay(":" + std::to_string(candidate), pid);
    }
    if (number.empty())
        return -1;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("XAUTHORITY");  // the shared display's cookie is not this server's
    return pid;
}

inline void StopOwnDisplay(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace kxtest
