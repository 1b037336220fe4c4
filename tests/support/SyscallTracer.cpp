#include "tests/support/SyscallTracer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kxtest {
namespace {

// The tracer of a thread (0 when none), from its status file open as `status`: read
// again without a new open, as the thread waiting here may be the one whose opens fail.
pid_t TracerOf(int status) {
    char text[4096];
    const ssize_t n = ::pread(status, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char* at = std::strstr(text, "TracerPid:");
    return at ? static_cast<pid_t>(std::atol(at + 10)) : 0;
}

// The marker call: a truncate of a path that can never exist, which strace, once it
// traces, makes fail with an error the call never gives by itself.
constexpr const char* kMarkerPath = "/proc/kxtest-strace-marker";

bool MarkerTraced() { return ::syscall(SYS_truncate, kMarkerPath, 0) != 0 && errno == ENOTTY; }

// Adds the marker to strace's command line: traced, tampered with, and among the paths
// when the trace is limited to some.
std::vector<std::string> WithMarker(std::vector<std::string> args) {
    bool paths = false;
    auto at = args.end();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (it->rfind("trace=", 0) == 0)
            *it += ",truncate";
        else if (*it == "-P")
            paths = true;
        else if (*it == "-p")
            at = it;
    }
    std::vector<std::string> added{"-e", "inject=truncate:error=ENOTTY"};
    if (paths)
        added.insert(added.end(), {"-P", kMarkerPath});
    args.insert(at, added.begin(), added.end());
    return args;
}

} // namespace

bool WaitUntilTraced() {
    const int status = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return false;
    bool traced = false;
    // A tracer that has gone (it could not attach after all) is waited for no longer.
    while (!(traced = MarkerTraced()) && TracerOf(status) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(status);
    return traced;
}

pid_t HoldWithStrace(std::vector<std::string> args, pid_t tid, bool marked) {
    const bool self = tid == static_cast<pid_t>(::syscall(SYS_gettid));
    if (self || marked)
        args = WithMarker(std::move(args));
    const int status = ::open(("/proc/" + std::to_string(tid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return -1;
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    pid_t held = -1;
    // This thread is held once strace tampers with its marker call: strace names itself
    // the thread's tracer before it traces. Another process is held, as far as can be
    // told from here, once it names strace its tracer (a marked one then waits for its
    // marker itself, WaitUntilTraced). A tracer that ends first could not attach.
    while (tracer > 0) {
        if (self ? MarkerTraced() : TracerOf(status) == tracer) {
            held = tracer;
            break;
        }
        if (::waitpid(tracer, nullptr, WNOHANG) == tracer)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(status);
    return held;
}

pid_t SyscallTracer::ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

SyscallTracer::SyscallTracer(pid_t tid, const TraceRequest& request) {
    char log[] = "/tmp/kxtrace-XXXXXX";
    const int fd = ::mkstemp(log);
    if (fd < 0)
        return;
    ::close(fd);
    log_ = log;
    // A tracer that is not this process's parent may hold it.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::vector<std::string> args{"strace", "-qq", "-y", "-o", log_, "-e", "trace=" + request.syscalls};
    if (!request.fault.empty())
        args.insert(args.end(), {"-e", "inject=" + request.syscalls + ":" + request.fault + ":when=" +
                                           std::to_string(request.when) +
                                           (request.last > 0 ? ".." + std::to_string(request.last) : "+")});
    for (const auto& path : request.paths)
        args.insert(args.end(), {"-P", path});
    if (request.follow)
        args.push_back("-f");
    args.insert(args.end(), {"-p", std::to_string(tid)});
    tracer_ = HoldWithStrace(args, tid);
}

SyscallTracer::~SyscallTracer() {
    stop();
    if (!log_.empty())
        ::unlink(log_.c_str());
}

void SyscallTracer::stop() {
    if (tracer_ <= 0)
        return;
    ::kill(tracer_, SIGINT);  // strace lets the threads go and ends
    ::waitpid(tracer_, nullptr, 0);
    tracer_ = 0;
}

std::vector<std::string> SyscallTracer::lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        if (line.find(kMarkerPath) == std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace kxtest
