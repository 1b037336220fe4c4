#pragma once
// A Unix socket listening at a path of the file system, for the program's local channels.
#include <string>

namespace platform {

// A socket of `type` (SOCK_STREAM or SOCK_SEQPACKET; close-on-exec, non-blocking),
// listening with `backlog` at `path`, with mode 0600. A stale socket of this user at
// the path is replaced; anything else there is refused. The socket is bound and
// listening in a private staging folder of its own beside the path (".listen-<random>",
// locked while it is there), then renamed into place, so the path never names a socket
// that refuses connections: a client that found it between bind and listen would take
// the other side for absent. Staging folders that a killed listener left (unlocked) are
// removed first. The mode is set on the socket itself, never through the process's
// umask. The descriptor, or -1 with `error` set.
int ListenAtSocketPath(const std::string& path, int type, int backlog, std::string* error);

} // namespace platform
