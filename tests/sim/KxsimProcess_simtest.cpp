// A test that crashes takes the simulator it started with it: ctest reads a test's
// output until every process holding it has let go, so a simulator left running turned
// a crash into a wait for the test's whole timeout.
#include "tests/support/KxsimProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(KxsimProcess, EndsWithTheTestThatCrashes) {
    kxtest::TempDir temp;
    const std::string socket = (temp.path() / "kxsim.sock").string();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The test that crashes, its output a pipe as under ctest.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        kxtest::KxsimProcess simulator({"--profile", "v3"}, socket);
        if (!simulator.Running())
            _exit(3);
        std::printf("simulator %d\n", static_cast<int>(simulator.Pid()));
        std::fflush(stdout);
        std::abort();
    }
    close(out[1]);

    // Everything the pipe carries, until the last process holding it lets go.
    std::string output;
    bool closed = false;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!closed && Clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            closed = true;
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << output;
    int simulator = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "simulator %d", &simulator), 1) << output;
    EXPECT_TRUE(closed) << "the simulator still holds the crashed test's output";
    if (!closed)
        kill(simulator, SIGKILL);
    // It ended as on a stop: its socket is gone.
    const auto gone = Clock::now() + std::chrono::seconds(10);
    while (kill(simulator, 0) == 0 && Clock::now() < gone)
        usleep(10000);
    EXPECT_NE(kill(simulator, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

} // namespace
