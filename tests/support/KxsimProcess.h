#pragma once
// The simulator process for tests that run the program against it.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kxtest {

// kxsim as a child process, stopped (the cable pulled) on Stop or destruction; its
// standard output goes to `output`.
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~KxsimProcess() { Stop(); }
    bool Running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::error_code ec;
        std::filesystem::remove(socket_, ec);
    }

private:
    pid_t pid_ = -1;
    std::string socket_;
};

} // namespace kxtest
