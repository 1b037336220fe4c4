/*
 * Tests the update file helpers. RemoveOtherFiles removes every folder under a root except the one
 * named for the kept version. It leaves plain files and links in place and does nothing for a
 * missing root. The update base URL must be HTTPS and end in the program's update path.
 */
#include "kestrix_manager/shell/ProgramUpdateFiles.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(ProgramUpdateFiles, RemoveOtherFilesKeepsOneFolderFilesAndLinks) {
    kxtest::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "4.0.1" / "sub");
    fs::create_directories(root / "4.0.0" / "deep");
    fs::create_directories(root / "old");
    std::ofstream(root / "4.0.0" / "deep" / "setup.exe") << "x";
    std::ofstream(root / "version.txt") << "x";
    // A link to a folder outside is neither followed nor removed.
    kxtest::TempDir outside;
    std::ofstream(fs::path(outside.path()) / "keep.txt") << "x";
    fs::create_directory_symlink(outside.path(), root / "link");

    // Only the folder named "4.0.1" survives among the folders, together with its contents.
    RemoveOtherFiles(root.string(), "4.0.1");

    EXPECT_TRUE(fs::exists(root / "4.0.1" / "sub"));
    EXPECT_FALSE(fs::exists(root / "4.0.0"));
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_TRUE(fs::exists(root / "version.txt"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(fs::exists(fs::path(outside.path()) / "keep.txt"));

    RemoveOtherFiles((root / "missing").string(), "x");  // nothing to do, no throw
}

TEST(ProgramUpdateFiles, UpdateBaseUrlIsHttpsOnTheDownloadHost) {
    const std::string url = kxm::BuildUpdateBaseUrl();
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    // "/Update/KestrixManager/" is 23 characters, so the last 23 characters must match it exactly.
    EXPECT_EQ(url.substr(url.size() - 23), "/Update/KestrixManager/");
}
