// Folders handed over for removal from several threads are all gone once joined.
#include "kestrix_manager/manage/FolderRemoval.h"

#include "kestrix_manager/shell/LeftoverFiles.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TEST(FolderRemoval, EveryFolderGivenIsGoneOnceJoined) {
    kxtest::TempDir dir;
    std::vector<std::string> folders;
    for (int i = 0; i < 40; ++i) {
        folders.push_back((dir / ("f" + std::to_string(i))).string());
        dir.write("f" + std::to_string(i) + "/inner/file", "x");
    }
    manage::FolderRemoval removal;
    removal.Remove("");  // nothing to remove
    std::thread other([&] {
        for (size_t i = 0; i < folders.size(); i += 2)
            removal.Remove(folders[i]);
    });
    for (size_t i = 1; i < folders.size(); i += 2)
        removal.Remove(folders[i]);
    other.join();
    removal.Finish(std::chrono::seconds(60));
    for (const auto& folder : folders)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::exists(dir.path()));
}

// Remove frees the folder's name before it returns, and once stopped (the page going) a
// folder handed over stays set aside whole, for the start's sweep of leftovers.
TEST(FolderRemoval, SetsAsideAtOnceAndLeavesTheRestOnceStopped) {
    kxtest::TempDir dir;
    dir.write("temp/run/a/file", "x");
    {
        manage::FolderRemoval removal;
        removal.Finish(std::chrono::milliseconds(0));
        removal.Remove((dir / "temp/run").string());
        EXPECT_FALSE(fs::exists(dir / "temp/run"));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "temp"))
        left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("temp.old-", 0), 0u) << left[0];
    EXPECT_TRUE(fs::exists(dir / "temp" / left[0] / "a/file"));
}

// A removal stopped once every entry of a folder is gone still removes the folder
// itself (one rmdir): no empty set-aside folder is left; one stopped before its entries
// leaves the folder whole.
TEST(FolderRemoval, AStoppedRemovalLeavesNoEmptiedFolderAndTouchesNoOtherEntry) {
    kxtest::TempDir dir;
    dir.write("full/a/file", "x");
    fs::create_directories(dir / "emptied/inner");
    const std::atomic<bool> stop{true};
    RemoveFolderUntil(dir / "emptied/inner", stop);
    RemoveFolderUntil(dir / "full", stop);
    EXPECT_FALSE(fs::exists(dir / "emptied/inner"));
    EXPECT_EQ(kxtest::TempDir::read(dir / "full/a/file"), "x");
}
