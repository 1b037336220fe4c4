#pragma once
// Hands files to the desktop: shows a file in the file manager, opens a file in the
// application the desktop chooses for it. Programs are always started from an
// argument list (posix_spawnp), never through a shell, so no path can turn into a
// command.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

using Argv = std::vector<std::string>;

// Runs argv[0] (looked up in PATH) with the given arguments and waits for it.
// Returns its exit status, or -1 when it could not be started or did not exit normally.
// Once `stop` is set nothing more is started and the wait ends with -1: the tool runs
// on by itself (a desktop's xdg-open may wait until the user closes the application it
// started).
int RunCommand(const Argv& argv, const std::atomic<bool>* stop = nullptr);

// What runs a command: RunCommand in the program, a recorder in tests.
using CommandRunner = std::function<int(const Argv&)>;

// A file:// URI of an absolute path; every byte outside the URI's unreserved set
// and "/" is percent-encoded, so the result holds no quote, blank or comma.
std::string FileUri(const std::string& absolutePath);

// Asks the desktop's file manager (the FileManager1 D-Bus service) to show the
// file selected; when that fails, opens the file's folder with xdg-open. Waits for
// the commands; call it off the GUI thread. Returns true when one of them succeeded.
bool ShowItemInFileManager(const std::string& absolutePath, const CommandRunner& run);

// Opens the file with the desktop's default application (xdg-open). Waits for
// xdg-open; returns true when it succeeded.
bool OpenWithDefaultApplication(const std::string& absolutePath, const CommandRunner& run);

// Starts argv[0], an absolute path, with the given arguments in a session of its own
// and does not wait for it (it is reaped when it ends). True when it started.
bool StartProgram(const Argv& argv);

// The desktop tools a program asked for, each run by a job on a thread of its own so
// that the caller does not wait for them. The owner keeps every thread and joins it:
// none outlives it, nor starts a tool (reading the environment) after it has gone.
class DesktopJobs {
public:
    DesktopJobs() = default;
    ~DesktopJobs() { Stop(); }
    DesktopJobs(const DesktopJobs&) = delete;
    DesktopJobs& operator=(const DesktopJobs&) = delete;

    // Runs job on a new thread (named "kx-desktop"); job passes `stop` to RunCommand and
    // reports nothing once it is set.
    void Run(std::function<void(const std::atomic<bool>& stop)> job);
    // Ends the jobs' waits for their tools and joins every job; later Runs start again.
    void Stop();

private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::mutex mutex_;
    std::vector<Job> jobs_;
    std::atomic<bool> stop_{false};
};

} // namespace platform
