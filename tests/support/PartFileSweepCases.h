#pragma once
// What every sweep of part files meets in a folder of the user's: one leftover of a
// writer that has gone, in the exact form the program writes (removed), and files that
// only look like one and stay: numbers with a leading zero, a process id this system
// never gives, a kept-aside name at the longest a name may grow to, a pipe of a part
// file's name, and (when the tests run as root) another user's file. Each file holds its
// own name, so a sweep that put one thing in another's place shows too.
#include "Util/PartFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kxtest {

struct SweepCase {
    std::string name;
    bool removed;
    const char* why;
    enum Kind { File, Pipe, OtherUsers } kind = File;
};

// The host tag of this machine, as the program's part file names carry it.
inline std::string PartFileHostTag() {
    TempDir scratch;
    util::PartFile part(scratch.str(), util::PartFile::Sync::None);
    const std::string name = part.name();  // ".kxpart-<pid>-<start>-<host>-<n>"
    const std::size_t end = name.rfind('-');
    const std::size_t begin = name.rfind('-', end - 1) + 1;
    return name.substr(begin, end - begin);
}

// A process id this system gives and no process has now.
inline std::string GoneProcessId() {
    for (unsigned long long pid = util::HighestProcessId(); pid > 300; --pid)
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return std::to_string(pid);
    return "";
}

// A part file's name of the gone process `pid`, started at `start`, numbered `n`.
inline std::string PartFileNameOf(const std::string& pid, const std::string& start, const std::string& n) {
    return ".kxpart-" + pid + "-" + start + "-" + PartFileHostTag() + "-" + n;
}

inline std::vector<SweepCase> PartFileSweepCases() {
    const std::string gone = GoneProcessId();
    const std::string beyond = std::to_string(util::HighestProcessId() + 1);
    std::vector<SweepCase> cases{
        {PartFileNameOf(gone, "123", "0"), true, "a gone writer's part file"},
        {PartFileNameOf("0" + gone, "123", "0"), false, "a process id with a leading zero"},
        {PartFileNameOf(beyond, "123", "1"), false, "a process id above the highest this system gives"},
        {PartFileNameOf(gone, "0123", "2"), false, "a start with a leading zero"},
        {PartFileNameOf(gone, "123", "03"), false, "a counter with a leading zero"},
        {std::string(230, 'k') + ".not-moved-back", false, "a kept-aside file of 245 bytes"},
        {PartFileNameOf(gone, "123", "4"), false, "a pipe of a part file's name", SweepCase::Pipe},
    };
    if (::geteuid() == 0)
        cases.push_back({PartFileNameOf(gone, "123", "5"), false, "another user's file", SweepCase::OtherUsers});
    return cases;
}

inline void WriteSweepCases(const std::filesystem::path& folder, const std::vector<SweepCase>& cases) {
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        const std::filesystem::path path = folder / c.name;
        if (c.kind == SweepCase::Pipe) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            continue;
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fputs(c.name.c_str(), f);
        std::fclose(f);
        if (c.kind == SweepCase::OtherUsers) {
            ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0) << path;
        }
    }
}

// Each case as the sweep must leave it: removed, or there as it was.
inline void ExpectSweptAsCases(const std::filesystem::path& folder, const std::vector<SweepCase>& cases) {
    for (const auto& c : cases) {
        const std::filesystem::path path = folder / c.name;
        std::error_code ec;
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
        EXPECT_EQ(there, !c.removed) << c.why << ": " << c.name;
        if (there && c.kind != SweepCase::Pipe) {
            EXPECT_EQ(TempDir::read(path), c.name) << c.why;
        }
    }
}

} // namespace kxtest
