// The instance lock: one holder at a time, let go the moment its holder dies, whatever
// the lock file says.
#include "platform/InstanceLock.h"
#include "tests/support/LockFileStandIns.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using State = InstanceLock::State;

TEST(InstanceLock, OneHolderAndADeadOneHoldsNothing) {
    kxtest::TempDir dir;
    const std::string path = (dir / "lock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        InstanceLock lock(path);
        const char state = lock.state() == State::Held ? 'h' : 'x';
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'h');

    InstanceLock mine(path);
    EXPECT_EQ(mine.state(), State::HeldByOther);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The file still names the dead holder; the lock is free all the same.
    EXPECT_EQ(kxtest::TempDir::read(path), std::to_string(holder) + "\n");
    EXPECT_EQ(mine.TryAgain(), State::Held);
    EXPECT_EQ(kxtest::TempDir::read(path), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(ready[0]);
    ::close(ready[1]);
}

// An ending holder removes its file; a start that opened the old file before counts the
// lock only on the file the name leads to now, so two starts never both hold it.
TEST(InstanceLock, AnEndingHolderRemovesItsFileAndNoTwoStartsHoldIt) {
    kxtest::TempDir dir;
    const std::string path = (dir / "lock").string();
    auto first = std::make_unique<InstanceLock>(path);
    ASSERT_EQ(first->state(), State::Held);
    InstanceLock waiting(path);
    EXPECT_EQ(waiting.state(), State::HeldByOther);
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    InstanceLock next(path);
    EXPECT_EQ(next.state(), State::Held);
    EXPECT_EQ(waiting.TryAgain(), State::HeldByOther);
}

// Whatever stands in the lock file's place, one start holds the lock and the next finds
// it held: the lock needs no write access, a link is never followed and a hard link never
// written (each is replaced by a file, what it leads to left alone).
TEST(InstanceLock, OneHolderWhateverStandsInTheLockFilesPlace) {
    for (const kxtest::LockFileStandIn& c : kxtest::LockFileStandIns()) {
        SCOPED_TRACE(c.what);
        kxtest::TempDir dir, outside;
        const fs::path path = dir / "lock";
        if (!c.make(path, outside.path())) {
            std::printf("skipped \"%s\": this file system or user cannot make it\n", c.what);
            continue;
        }
        {
            InstanceLock first(path.string());
            ASSERT_EQ(first.state(), State::Held) << first.error();
            // The lock is on a file of one name: a user's hard-linked file is not it.
            struct stat st {};
            EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1);
            InstanceLock second(path.string());
            EXPECT_EQ(second.state(), State::HeldByOther) << second.error();
        }
        InstanceLock again(path.string());
        EXPECT_EQ(again.state(), State::Held) << again.error();
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_TRUE(kxtest::OutsideUntouched(outside.path()));
        kxtest::SetImmutable(path.string(), false);
    }
}

// What is not a file fails, and says why: a pipe or a folder in the lock file's place,
// or a file this user may not even read.
TEST(InstanceLock, WhatCannotBeLockedOrTestedFails) {
    kxtest::TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path emptyFolder = dir / "empty";
    fs::create_directory(emptyFolder);
    for (const fs::path& standIn : {pipe, emptyFolder}) {
        InstanceLock lock(standIn.string());
        EXPECT_EQ(lock.state(), State::Failed) << standIn;
        EXPECT_NE(lock.error().find(standIn.string()), std::string::npos) << lock.error();
    }
    EXPECT_TRUE(fs::is_directory(emptyFolder));

    // Unreadable: root reads every file, so root tries it as another user.
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    const fs::path locked = folder / "lock";
    std::ofstream(locked) << "1\n";
    ASSERT_EQ(::chmod(locked.c_str(), 0000), 0);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (asRoot && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                       ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        InstanceLock lock(locked.string());
        ::_exit(lock.state() == State::Failed && lock.error().find("Permission denied") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: not failed as it should; 2: no other user";
    EXPECT_TRUE(fs::exists(locked));
}

} // namespace
