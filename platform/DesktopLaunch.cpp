/*
 * Runs external commands through posix_spawn, shows or opens paths in the session's file manager
 * over D-Bus or xdg-open, and runs background jobs on threads that share one stop flag. RunCommand
 * waits for its child. StartProgram leaves its child in its own session with a detached reaper
 * thread. DesktopJobs joins finished job threads on each Run and all of them on Stop.
 */
#include "platform/DesktopLaunch.h"

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

int RunCommand(const Argv& argv, const std::atomic<bool>* stop) {
    if (argv.empty() || argv[0].empty() || (stop && *stop))
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program; a spawn error returns -1 without a child.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    for (;;) {
        // With a stop flag the wait polls every 20 ms so that the flag is seen; without one it
        // blocks.
        const pid_t ended = waitpid(pid, &status, stop ? WNOHANG : 0);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (ended == 0) {
            // Returns -1 as soon as the flag is set, without waiting further for the child.
            if (*stop)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A child ended by a signal gives -1; otherwise the result is its exit code, 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

namespace {

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string ParentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// xdg-open takes one argument; a relative one that starts with "-" would read as an
// option, so relative paths get a "./" in front.
std::string AsOperand(const std::string& path) {
    // "-x" becomes "./-x"; an empty path stays empty.
    if (!path.empty() && path[0] != '/')
        return "./" + path;
    return path;
}

} // namespace

bool ShowItemInFileManager(const std::string& path, const CommandRunner& run) {
    // The GVariant text of an array of one string: the URI is percent-encoded, so it
    // cannot contain the quote that would end the literal.
    Argv dbus = {"gdbus", "call", "--session", "--timeout", "10",
                 "--dest", "org.freedesktop.FileManager1",
                 "--object-path", "/org/freedesktop/FileManager1",
                 "--method", "org.freedesktop.FileManager1.ShowItems",
                 "['" + FileUri(path) + "']", "''"};
    if (run(dbus) == 0)
        return true;
    // The fallback opens only the parent folder, without selecting the item.
    return run({"xdg-open", AsOperand(ParentFolder(path))}) == 0;
}

bool OpenWithDefaultApplication(const std::string& path, const CommandRunner& run) {
    return run({"xdg-open", AsOperand(path)}) == 0;
}

void DesktopJobs::Run(std::function<void(const std::atomic<bool>& stop)> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The threads of jobs that have ended are reaped here, so a long session keeps none.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (*it->ended) {
            it->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Stop waits for the job to return, so a job ends early only by checking stop.
    std::thread thread([this, ended, job = std::move(job)] {
        pthread_setname_np(pthread_self(), "kx-desktop");
        job(stop_);
        ended->store(true);
    });
    jobs_.push_back({std::move(thread), std::move(ended)});
}

void DesktopJobs::Stop() {
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Joining happens after the lock is released, so Run is not held up while jobs finish.
        jobs.swap(jobs_);
    }
    stop_.store(true);
    for (Job& job : jobs)
        job.thread.join();
    // Clearing the flag lets later jobs run without seeing a stop.
    stop_.store(false);
}

} // namespace platform

namespace platform {

bool StartProgram(const Argv& argv) {
    // Only an absolute program path is taken; posix_spawn does not search PATH.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return false;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    // Its own session: it outlives this program and no terminal signal of ours reaches it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    // The detached thread waits for the child so that it does not stay a zombie; the result does
    // not depend on how the program ends.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace platform
