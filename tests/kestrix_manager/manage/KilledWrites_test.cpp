// A save into the user's folder and the unpack command into the map folder, each run in
// a child process that is killed while it writes a part file, several times over,
// then run to its end into the same folder: no file of the program's own naming stays
// behind, and the files are whole.
#include "kestrix_manager/manage/SaveToFolder.h"
#include "maps/MapPack.h"
#include "sim/MapPackWriter.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using kxtest::TempDir;

namespace {

// Files below `folder` under the names the program gives its unfinished files.
std::set<std::string> PartFiles(const fs::path& folder) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".kxpart-", 0) == 0)
            out.insert(it->path().string());
    }
    return out;
}

// Runs `work` in child processes, each killed at a write call picked at random, so that
// the kills land at different points of the writes. The rounds go on until a kill has
// left a part file behind, or the test would show nothing. (Killed at a call, not once a
// file has grown: a loaded machine may let the work end before a watcher looks.)
void KillWhileWriting(const fs::path& folder, const std::function<void()>& work, int writes) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int leftBehind = 0;
    for (int round = 0; round < 6 || (leftBehind == 0 && round < 60); ++round) {
        const int when = std::uniform_int_distribution<int>(1, writes)(random);
        const kxtest::KillOutcome outcome = kxtest::KillAtSyscall(work, "write,writev,pwrite64", when);
        ASSERT_NE(outcome, kxtest::KillOutcome::NoTracer) << "strace could not hold the work";
        if (outcome == kxtest::KillOutcome::Killed && !PartFiles(folder).empty())
            ++leftBehind;
    }
    EXPECT_GT(leftBehind, 0) << "no kill landed while a part file was written";
}

TEST(KilledWrites, ASaveKilledMidwayThenRunAgainLeavesNoPartFile) {
    TempDir dir;
    std::string bytes(32 << 20, '\0');
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<char>(random());
    const std::vector<std::string> files{dir.write("run/log.csv", bytes).string(),
                                         dir.write("run/small.csv", "small").string()};
    // On the same file system the copies are moved into place, which a kill cannot tear.
    kxtest::OtherFileSystemDir other(dir.path());
    if (other.path().empty())
        GTEST_SKIP() << "no second file system to save into";
    const fs::path saved = other.path() / "saved";
    fs::create_directories(saved);
    auto save = [&] {
        kxtest::ScriptedQuestions yes({true, true});
        kxtest::RecordingBusy busy;
        manage::SaveToFolder s(yes, busy);
        s.setPause(kxtest::NoPause());
        s.run(files, saved.string(), {});
    };
    KillWhileWriting(saved, save, 33);  // one write a MiB
    save();
    EXPECT_EQ(PartFiles(saved), std::set<std::string>{});
    EXPECT_TRUE(TempDir::read(saved / "log.csv") == bytes);
    EXPECT_EQ(TempDir::read(saved / "small.csv"), "small");
}

TEST(KilledWrites, AnUnpackKilledMidwayThenRunAgainLeavesNoPartFile) {
    TempDir dir;
    std::mt19937 random(11);
    sim::MapPackWriter inner, outer;
    std::vector<std::string> contents;
    for (int i = 0; i < 24; ++i) {
        std::string map(1 << 20, '\0');
        for (auto& b : map)
            b = static_cast<char>(random());
        contents.push_back(map);
        (i % 2 ? inner : outer).File("maps/" + std::to_string(i) + ".ptm", map);
    }
    outer.File("inner.ptp", inner.Finish());
    const std::string pack = dir.write("in/outer.ptp", outer.Finish()).string();
    const fs::path maps = dir / "KXMaps";
    auto unpack = [&] {
        std::vector<std::string> list{pack};
        Maps::MapPackUnpackObserver quiet;
        Maps::UnpackMapPacks(list, maps.string(), quiet);
    };
    fs::create_directories(maps);
    KillWhileWriting(maps, unpack, 48);
    unpack();
    EXPECT_EQ(PartFiles(maps), std::set<std::string>{});
    for (int i = 0; i < 24; ++i)
        EXPECT_TRUE(TempDir::read(maps / (i % 2 ? "inner" : "outer") / "maps" / (std::to_string(i) + ".ptm")) ==
                    contents[i])
            << i;
}

} // namespace
