/*
 * Decides whether a Unix socket stays with the effective user, from the kernel's peer credentials
 * of a connection and from the file status of a socket path.
 */
#include "platform/LocalSocketTrust.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool SocketPeerUid(int fd, uid_t* uid) {
    if (fd < 0 || !uid)
        return false;
    struct ucred cred {};
    socklen_t length = sizeof cred;
    // A credential record of the wrong size counts as unknown, never as a match.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return false;
    // A socket that is not of the Unix family reports no peer process.
    if (cred.pid == 0)
        return false;
    *uid = cred.uid;
    return true;
}

bool PeerIsThisUser(int fd) {
    uid_t uid = 0;
    // Compared with the effective user id; a peer that cannot be identified counts as another
    // user.
    return SocketPeerUid(fd, &uid) && uid == ::geteuid();
}

bool IsPrivateSocketFile(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    struct stat st {};
    // lstat judges a symbolic link itself, so a link fails as "not a socket".
    if (::lstat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISSOCK(st.st_mode))
        return fail("not a socket");
    if (st.st_uid != ::geteuid())
        return fail("belongs to another user");
    // Any group or other permission bit fails, e.g. mode 0660 or 0604.
    if ((st.st_mode & 077) != 0)
        return fail("open to other users");
    return true;
}

} // namespace platform
