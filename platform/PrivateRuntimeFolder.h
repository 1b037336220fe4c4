#pragma once
// A folder that only the current user can enter, for the program's local sockets.
#include <cstddef>
#include <string>

namespace platform {

// $XDG_RUNTIME_DIR/<name> when XDG_RUNTIME_DIR is an absolute path, else
// <temp folder>/<name>-<uid> (temp folder: $TMPDIR when absolute, else /tmp). Created
// with mode 0700 when missing. Refused (empty result, `error` set) when the path is a
// link or not a folder, belongs to another user, or can be entered by others.
// `made` (when given) tells whether this call created the folder.
std::string PrivateRuntimeFolder(const std::string& name, std::string* error = nullptr, bool* made = nullptr);

// Removes the folder when it is empty; one with anything in it (another process's
// socket or lock) stays. For a process that made the folder, once it is done with it.
void RemoveFolderIfEmpty(const std::string& path);

// Longest socket path that a Unix socket address holds with its terminator.
constexpr std::size_t kMaxSocketPathLength = 107;

} // namespace platform
