#include "platform/ListeningSocket.h"

#include "platform/PrivateRuntimeFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

int Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return -1;
}

// A free name beside `path` to bind under first; `path` itself when the folder's name
// leaves no room for another.
std::string StagingName(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return path;
    char hex[2 * sizeof bytes + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    const std::string staging = folder + ".listen-" + hex;
    return staging.size() > kMaxSocketPathLength ? path : staging;
}

} // namespace

int ListenAtSocketPath(const std::string& path, int type, int backlog, std::string* error) {
    if (path.empty() || path.size() > kMaxSocketPathLength)
        return Fail(error, "socket path empty or longer than " + std::to_string(kMaxSocketPathLength) +
                               " bytes: " + path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return Fail(error, path + ": exists and is not a socket of ours");
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Fail(error, std::string("socket: ") + std::strerror(errno));
    const std::string staging = StagingName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, staging.c_str(), staging.size() + 1);
    const mode_t old = ::umask(0177);
    // A random name taken already (EADDRINUSE) fails like any other bind: never unlinked.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fd, backlog) != 0 ||
        (staging != path && ::rename(staging.c_str(), path.c_str()) != 0)) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        if (bound == 0)
            ::unlink(staging.c_str());
        return Fail(error, path + ": " + why);
    }
    return fd;
}

} // namespace platform
