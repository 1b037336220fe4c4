/*
 * Checks that, with no share folder beside the executable, the program data folder is the
 * executable's own folder, and that an override path replaces it until an empty string drops the
 * override.
 */
#include "platform/ProgramDataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ProgramDataFolder, IsTheExecutablesFolderInABuildTree) {
    const std::string exe = platform::ExecutableFolder();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(exe) / "test_platform"));
    // Build trees have no <exe>/../share/kxmanager.
    EXPECT_EQ(platform::ProgramDataFolder(), exe);
}

TEST(ProgramDataFolder, OverrideWinsUntilDropped) {
    platform::OverrideProgramDataFolder("/opt/kx/data");
    EXPECT_EQ(platform::ProgramDataFolder(), "/opt/kx/data");
    platform::OverrideProgramDataFolder("");
    EXPECT_EQ(platform::ProgramDataFolder(), platform::ExecutableFolder());
}

} // namespace
