/*
 * Tests the local-socket trust checks. SocketPeerUid and PeerIsThisUser read the peer's user from
 * a connected Unix socket. IsPrivateSocketFile accepts a path only when it is a socket owned by
 * this user and closed to others, and it writes the reason when it refuses.
 */
#include "platform/LocalSocketTrust.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

// A bound Unix socket at path (mode as the umask leaves it); -1 on failure.
int BindSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(LocalSocketTrust, PeerOfASocketPairIsThisUser) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The uid is preset, so the equality with geteuid shows SocketPeerUid wrote it. Both ends of
    // the pair belong to this process.
    uid_t uid = 12345;
    EXPECT_TRUE(platform::SocketPeerUid(fds[0], &uid));
    EXPECT_EQ(uid, ::geteuid());
    EXPECT_TRUE(platform::PeerIsThisUser(fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(LocalSocketTrust, NoPeerNoTrust) {
    // An invalid descriptor, an unconnected Unix socket and an IPv4 socket have no peer
    // credentials to read, and each is refused.
    EXPECT_FALSE(platform::PeerIsThisUser(-1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // not connected
    EXPECT_FALSE(platform::PeerIsThisUser(fd));
    ::close(fd);
    int inet = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_FALSE(platform::PeerIsThisUser(inet));
    ::close(inet);
}

TEST(LocalSocketTrust, OnlyAPrivateSocketFileOfOursIsTrusted) {
    kxtest::TempDir dir;
    const std::string sock = (dir / "s").string();
    int fd = BindSocket(sock);
    ASSERT_GE(fd, 0);
    ::chmod(sock.c_str(), 0600);
    std::string why;
    EXPECT_TRUE(platform::IsPrivateSocketFile(sock, &why)) << why;

    ::chmod(sock.c_str(), 0666);
    EXPECT_FALSE(platform::IsPrivateSocketFile(sock, &why));
    EXPECT_NE(why.find("open to other users"), std::string::npos);
    ::chmod(sock.c_str(), 0600);

    // The link points to the private socket, yet it is refused as not a socket, so the check looks
    // at the link itself.
    const std::string link = (dir / "link").string();
    ASSERT_EQ(::symlink(sock.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::IsPrivateSocketFile(link, &why));
    EXPECT_NE(why.find("not a socket"), std::string::npos);

    const auto file = dir.write("plain", "x");
    EXPECT_FALSE(platform::IsPrivateSocketFile(file.string(), &why));
    EXPECT_FALSE(platform::IsPrivateSocketFile((dir / "missing").string(), &why));

    // Only root can hand the socket to another user. lchown changes the socket file without
    // following links.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::lchown(sock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_FALSE(platform::IsPrivateSocketFile(sock, &why));
        EXPECT_NE(why.find("another user"), std::string::npos);
    }
    ::close(fd);
}

} // namespace
