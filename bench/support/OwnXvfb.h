#pragma once
// The X display of the environment, or an Xvfb of the bench's own that lives as long as
// this object (or the bench's process): DISPLAY names it once it accepts clients.
#include "tests/support/ChildState.h"
#include "tests/support/EndWithParent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kxbench {

class OwnXvfb {
public:
    OwnXvfb() {
        const char* d = std::getenv("DISPLAY");
        if (d && *d)
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            kxtest::EndWithParent(parent);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the number and a line feed once it accepts clients; a read can
        // return the number's first digits alone, so read up to the line feed.
        std::string number;
        char c = 0;
        ssize_t n = 0;
        while ((n = read(fds[0], &c, 1)) == 1 && c != '\n')
            number += c;
        if (n < 0 && errno == EINTR)
            number.clear();
        close(fds[0]);
        if (c != '\n' || number.empty())
            return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~OwnXvfb() {
        if (pid_ > 0)
            kxtest::StopChild(pid_);
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace kxbench
