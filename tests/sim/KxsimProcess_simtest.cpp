// A test that crashes takes the simulator it started with it: ctest reads a test's
// output until every process holding it has let go, so a simulator left running turned
// a crash into a wait for the test's whole timeout. A simulator keeping its files in a
// private temporary folder removes it however it is stopped, while it makes its files
// too; the folder of one that was killed is removed by the next one to start.
#include "tests/support/ChildState.h"
#include "tests/support/KxsimProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// kxsim with `tmp` as its temporary folder, its output nowhere.
pid_t StartKxsim(const fs::path& tmp, const std::string& socket, const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(KX_BINARY_DIR) + "/sim/kxsim", "--socket", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::StartChild(argv, {"/dev/null", false, {{"TMPDIR", tmp.string()}}});
}

// The private folders of the simulators that ran with `tmp` as their temporary folder.
std::set<std::string> PrivateFolders(const fs::path& tmp) {
    std::set<std::string> out;
    for (const auto& name : kxtest::FolderNames(tmp))
        if (name.rfind("kxsim-files-", 0) == 0)
            out.insert(name);
    return out;
}

// How many files the simulators have made in their private folders so far.
size_t FilesMade(const fs::path& tmp) {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator i(tmp, ec), end; i != end; i.increment(ec))
        n += i->is_regular_file(ec) && i->path().filename() != "owner.lock";
    return n;
}

TEST(KxsimProcess, LeavesNoFilesBehindHoweverItIsStopped) {
    const struct {
        const char* when;
        int signal;
        bool serving;  // else stopped while it makes its 100,000 files
    } stops[] = {
        {"making its files, SIGTERM", SIGTERM, false},
        {"making its files, SIGINT", SIGINT, false},
        {"serving, SIGTERM", SIGTERM, true},
        {"serving, SIGHUP", SIGHUP, true},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.when);
        kxtest::TempDir tmp;
        const std::string socket = (tmp.path() / "kxsim.sock").string();
        const pid_t pid = StartKxsim(tmp.path(), socket, {"--seed", stop.serving ? "folder:2000" : "folder:100000"});
        if (stop.serving) {
            ASSERT_TRUE(kxtest::WaitForPathOrEnd(pid, socket));
        } else {
            while (FilesMade(tmp.path()) == 0 && !kxtest::ChildEnded(pid))
                usleep(1000);
            ASSERT_FALSE(fs::exists(socket)) << "the files were made before the stop";
        }
        ASSERT_EQ(PrivateFolders(tmp.path()).size(), 1u);
        const int status = kxtest::StopChild(pid, stop.signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(PrivateFolders(tmp.path()), std::set<std::string>{});
        EXPECT_FALSE(fs::exists(socket));
    }
}

TEST(KxsimProcess, TheFilesOfAKilledSimulatorAreRemovedByTheNextOneToStart) {
    kxtest::TempDir tmp;
    auto socket = [&](const char* name) { return (tmp.path() / name).string(); };
    const pid_t killed = StartKxsim(tmp.path(), socket("killed.sock"), {"--seed", "folder:100"});
    ASSERT_TRUE(kxtest::WaitForPathOrEnd(killed, socket("killed.sock")));
    const auto killedFolders = PrivateFolders(tmp.path());
    kxtest::StopChild(killed, SIGKILL);
    const pid_t running = StartKxsim(tmp.path(), socket("running.sock"), {"--seed", "folder:100"});
    ASSERT_TRUE(kxtest::WaitForPathOrEnd(running, socket("running.sock")));
    auto runningFolders = PrivateFolders(tmp.path());
    // The killed one's folder is gone; the running one's kept.
    ASSERT_EQ(runningFolders.size(), 1u);
    EXPECT_EQ(killedFolders.count(*runningFolders.begin()), 0u);
    const pid_t next = StartKxsim(tmp.path(), socket("next.sock"), {});
    ASSERT_TRUE(kxtest::WaitForPathOrEnd(next, socket("next.sock")));
    EXPECT_EQ(PrivateFolders(tmp.path()).count(*runningFolders.begin()), 1u);
    EXPECT_EQ(FilesMade(tmp.path()), 100u);
    kxtest::StopChild(running);
    kxtest::StopChild(next);
    EXPECT_EQ(PrivateFolders(tmp.path()), std::set<std::string>{});
}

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
