#pragma once
// The simulator process for tests that run the program against it.
#include "tests/support/ChildState.h"

#include <filesystem>
#include <string>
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
        pid_ = StartChild(argv, {output});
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
