// The instance lock: one holder at a time, let go the moment its holder dies, whatever
// the lock file says.
#include "platform/InstanceLock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

TEST(InstanceLock, ALinkOrAFolderInItsPlaceIsRefused) {
    kxtest::TempDir dir;
    dir.write("elsewhere", "x");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
    std::filesystem::create_directories(dir / "folder");
    for (const char* name : {"link", "folder"}) {
        InstanceLock lock((dir / name).string());
        EXPECT_EQ(lock.state(), State::Failed) << name;
        EXPECT_FALSE(lock.error().empty());
    }
    EXPECT_EQ(kxtest::TempDir::read(dir / "elsewhere"), "x");
}

} // namespace
