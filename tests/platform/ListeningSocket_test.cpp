#include "platform/ListeningSocket.h"

#include "tests/support/SyscallTracer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace {

// Connects to path once; the errno of a failure, 0 on success.
int ConnectOnceTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// A client that finds the path as a socket connects at once; under bind-then-listen at
// the path itself, some of these land between the two calls and are refused.
TEST(ListeningSocket, ThePathNeverNamesASocketThatRefusesConnections) {
    kxtest::TempDir dir;
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string path = (dir.path() / ("s" + std::to_string(round))).string();
        std::atomic<int> outcome{-1};
        std::thread client([&] {
            struct stat st {};
            while (::lstat(path.c_str(), &st) != 0) {
            }
            outcome = ConnectOnceTo(path);
        });
        std::string error;
        const int fd = platform::ListenAtSocketPath(path, SOCK_STREAM, 4, &error);
        ASSERT_GE(fd, 0) << error;
        client.join();
        if (outcome != 0)
            ++refused;
        ::close(fd);
    }
    EXPECT_EQ(refused, 0);
    // Nothing is left beside the sockets: each staging name became its path.
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        others += entry.path().filename().string()[0] != 's';
    EXPECT_EQ(others, 0);
}

TEST(ListeningSocket, AStaleSocketOfOursIsReplacedAndAnythingElseRefused) {
    kxtest::TempDir dir;
    const std::string path = (dir.path() / "s").string();
    std::string error;
    const int first = platform::ListenAtSocketPath(path, SOCK_SEQPACKET, 4, &error);
    ASSERT_GE(first, 0) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(first);  // its file stays: a killed process's leftover
    const int second = platform::ListenAtSocketPath(path, SOCK_SEQPACKET, 4, &error);
    ASSERT_GE(second, 0) << error;
    EXPECT_EQ(ConnectOnceTo(path), EPROTOTYPE);  // a seqpacket socket listens there, reached
    ::close(second);

    const std::string file = (dir.path() / "f").string();
    std::ofstream(file) << "kept";
    EXPECT_EQ(platform::ListenAtSocketPath(file, SOCK_STREAM, 4, &error), -1);
    EXPECT_NE(error.find("not a socket of ours"), std::string::npos) << error;
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(platform::ListenAtSocketPath(std::string(200, 'x'), SOCK_STREAM, 4, &error), -1);
}

// The socket is its owner's only whatever the umask, and the process's umask is never
// changed for it: other threads make files meanwhile, with the mode their umask gives.
TEST(ListeningSocket, TheSocketIsPrivateAndTheUmaskUntouched) {
    kxtest::TempDir dir;
    const std::string path = (dir.path() / "s").string();
    const mode_t before = ::umask(0);
    std::vector<std::string> calls;
    int fd = -1;
    std::string error;
    {
        kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(), {"umask"});
        ASSERT_TRUE(tracer.attached()) << "strace is needed (scripts/install-deps.sh installs it)";
        fd = platform::ListenAtSocketPath(path, SOCK_STREAM, 4, &error);
        tracer.stop();
        calls = tracer.lines();
    }
    ::umask(before);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(calls, std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A listener stages its socket in a folder of its own that it holds locked: one that is
// not locked any more is a killed listener's and goes at the next listen beside it; a
// live listener's stays, and so does what is not of that form.
TEST(ListeningSocket, OnlyTheStagingOfAListenerThatHasGoneIsRemoved) {
    kxtest::TempDir dir;
    const auto staging = [&](const std::string& name) {
        std::filesystem::create_directory(dir.path() / name);
        const std::string socket = (dir.path() / name / "s").string();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << socket;
        ::close(fd);
    };
    staging(".listen-0123456789ab");  // killed
    staging(".listen-ba9876543210");  // live: locked
    const int live = ::open((dir.path() / ".listen-ba9876543210").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    staging(".listen-users-own");     // not of the form
    std::string error;
    const int fd = platform::ListenAtSocketPath((dir.path() / "s").string(), SOCK_STREAM, 4, &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(kxtest::FolderNames(dir.path()), (std::set<std::string>{".listen-ba9876543210", ".listen-users-own", "s"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".listen-ba9876543210/s"));
    ::close(live);
}

} // namespace
