#pragma once
// A folder that only the current user can enter, for the program's local sockets.
#include <cstddef>
#include <string>

namespace platform {

// $XDG_RUNTIME_DIR/<name> when XDG_RUNTIME_DIR is an absolute path, else
// <temp folder>/<name>-<uid> (temp folder: $TMPDIR when absolute, else /tmp). Created
// with mode 0700 when missing. Refused (empty result, `error` set) when the path is a
// link or not a folder, belongs to another user, or can be entered by others.
std::string PrivateRuntimeFolder(const std::string& name, std::string* error = nullptr);

// Longest socket path that a Unix socket address holds with its terminator.
constexpr std::size_t kMaxSocketPathLength = 107;

} // namespace platform
