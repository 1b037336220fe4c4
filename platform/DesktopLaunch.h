#pragma once
// Hands files to the desktop: shows a file in the file manager, opens a file in the
// application the desktop chooses for it. Programs are always started from an
// argument list (posix_spawnp), never through a shell, so no path can turn into a
// command.
#include <functional>
#include <string>
#include <vector>

namespace platform {

using Argv = std::vector<std::string>;

// Runs argv[0] (looked up in PATH) with the given arguments and waits for it.
// Returns its exit status, or -1 when it could not be started or did not exit normally.
int RunCommand(const Argv& argv);

// What runs a command: RunCommand in the program, a recorder in tests.
using CommandRunner = std::function<int(const Argv&)>;

// A file:// URI of an absolute path; every byte outside the URI's unreserved set
// and "/" is percent-encoded, so the result holds no quote, blank or comma.
std::string FileUri(const std::string& absolutePath);

// Asks the desktop's file manager (the FileManager1 D-Bus service) to show the
// file selected; when that fails, opens the file's folder with xdg-open. Waits for
// the commands; call it off the GUI thread. Returns true when one of them succeeded.
bool ShowItemInFileManager(const std::string& absolutePath, const CommandRunner& run = RunCommand);

// Opens the file with the desktop's default application (xdg-open). Waits for
// xdg-open; returns true when it succeeded.
bool OpenWithDefaultApplication(const std::string& absolutePath, const CommandRunner& run = RunCommand);

// Starts argv[0], an absolute path, with the given arguments in a session of its own
// and does not wait for it (it is reaped when it ends). True when it started.
bool StartProgram(const Argv& argv);

// Runs job on a detached thread, so the caller does not wait for a desktop tool.
void RunDetached(std::function<void()> job);

} // namespace platform
