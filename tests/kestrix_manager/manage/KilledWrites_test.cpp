// A save into the user's folder and the unpack command into the map folder, each run in
// a child process that is killed while it writes a part file, several times over,
// then run to its end into the same folder: no file of the program's own naming stays
// behind, and the files are whole.
#include "kestrix_manager/manage/SaveToFolder.h"
#include "maps/MapPack.h"
#include "sim/MapPackWriter.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KilledWrites_test {

namespace fs = std::filesystem;
using kxtest::TempDir;
using namespace std::chrono_literals;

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

// Runs `work` in child processes, each killed once a part file of its own has reached a
// size picked at random, so that the kills land at different points of the writes. The
// rounds go on until a kill has left a part file behind, or the test would show nothing.
void KillWhileWriting(const fs::path& folder, const std::function<void()>& work) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int leftBehind = 0;
    for (int round = 0; round < 6 || (leftBehind == 0 && round < 60); ++round) {
        const std::set<std::string> earlier = PartFiles(folder);
        const std::uintmax_t size = std::uniform_int_distribution<std::uintmax_t>(0, 512 << 10)(random);
        auto grown = [&](const std::string& part) {
            std::error_code ec;
            const std::uintmax_t now = fs::file_size(part, ec);
            return !earlier.count(part) && !ec && now >= size;
        };
        const pid_t child = ::fork();
        if (child == 0) {
            work();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        bool ended = false;
        const auto limit = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::set<std::string> now = PartFiles(folder);
            if (std::any_of(now.begin(), now.end(), grown))
                break;
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                ended = true;
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), limit);
            std::this_thread::sleep_for(100us);
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (!PartFiles(folder).empty())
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
    KillWhileWriting(saved, save);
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
    KillWhileWriting(maps, unpack);
    unpack();
    EXPECT_EQ(PartFiles(maps), std::set<std::string>{});
    for (int i = 0; i < 24; ++i)
        EXPECT_TRUE(TempDir::read(maps / (i % 2 ? "inner" : "outer") / "maps" / (std::to_string(i) + ".ptm")) ==
                    contents[i])
            << i;
}

}  // namespace KilledWrites_test
