#pragma once
// The simulator process for tests that run the program against it.
#include "tests/support/ChildState.h"
#include "tests/support/EndWithParent.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kxtest {

// kxsim as a child process, stopped (the cable pulled) on Stop or destruction, or when
// the test's process ends; its standard output goes to `output`.
class KxsimProcess {
public:
    KxsimProcess(const std::vector<std::string>& args, const std::string& socket,
                 const std::string& output = "/dev/null")
        : socket_(socket) {
        std::vector<std::string> argv{std::string(KX_BINARY_DIR) + "/sim/kxsim", "--socket", socket};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            EndWithParent(parent);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(127);
            execve(raw[0], raw.data(), environ);
            _exit(127);
        }
        // Until it serves (its socket is made) or has ended, however long making its
        // files takes on a busy machine.
        WaitForPathOrEnd(pid_, socket_);
    }
    ~KxsimProcess() { Stop(); }
    bool Running() const { return pid_ > 0 && !ChildEnded(pid_) && std::filesystem::exists(socket_); }
    pid_t Pid() const { return pid_; }
    // Asks it to stop and waits until it has ended: its private files are gone then.
    void Stop() {
        if (pid_ <= 0)
            return;
        StopChild(pid_);
        pid_ = -1;
        std::error_code ec;
        std::filesystem::remove(socket_, ec);
    }

private:
    pid_t pid_ = -1;
    std::string socket_;
};

} // namespace kxtest
