#include "platform/ListeningSocket.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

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

} // namespace
