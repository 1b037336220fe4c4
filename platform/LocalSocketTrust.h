#pragma once
// Checks that keep a local (Unix) socket between processes of one user.
#include <string>
#include <sys/types.h>

namespace platform {

// The user id of the process at the other end of the connected Unix socket fd;
// false when the system cannot tell.
bool SocketPeerUid(int fd, uid_t* uid);

// true only when the peer of fd is known to run as this process's effective user.
bool PeerIsThisUser(int fd);

// true when path is a socket file (not a link) owned by this user that nobody
// else may open; otherwise false with the reason in error.
bool IsPrivateSocketFile(const std::string& path, std::string* error = nullptr);

} // namespace platform
