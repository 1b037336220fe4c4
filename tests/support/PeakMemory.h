#pragma once
// Work run in a forked child, for tests that bound what it takes at its peak: the child's
// highest resident size past what it held when the work started, and what the work said
// back. A peak in a child of its own is measured whole, whatever the
// machine's load, and whatever the work takes dies with it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kxtest {

struct MeasuredRun {
    bool ended = false;           // the child ended by itself, with its answer given
    std::string said;             // what the work returned
    long long peakGrowthBytes = 0;
};

inline long long ResidentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<long long>(resident) * ::sysconf(_SC_PAGESIZE);
}

inline MeasuredRun RunMeasured(const std::function<std::string()>& work) {
    MeasuredRun run;
    int pipe[2];
    if (::pipe(pipe) != 0)
        return run;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const long long before = ResidentBytes();
        std::string said = work();
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        said = std::to_string(static_cast<long long>(usage.ru_maxrss) * 1024 - before) + "\n" + said;
        size_t done = 0;
        while (done < said.size()) {
            const ssize_t wrote = ::write(pipe[1], said.data() + done, said.size() - done);
            if (wrote <= 0)
                ::_exit(2);
            done += static_cast<size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return run;
    }
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        run.said.append(buffer, static_cast<size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return run;
    const size_t line = run.said.find('\n');
    run.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 && line != std::string::npos;
    if (run.ended) {
        run.peakGrowthBytes = std::stoll(run.said.substr(0, line));
        run.said.erase(0, line + 1);
    }
    return run;
}

} // namespace kxtest
