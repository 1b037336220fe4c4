#include "platform/PrivateRuntimeFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The folder under the temp folder, as a desktop without XDG_RUNTIME_DIR gets it: the
// first call makes it (and says so), a later one finds it; at exit it goes only while
// empty, so another process's socket or lock in it is never lost.
TEST(PrivateRuntimeFolder, TellsWhoMadeItAndGoesOnlyWhenEmpty) {
    kxtest::TempDir temp;
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = oldRuntime ? oldRuntime : "";
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", temp.str().c_str(), 1);

    bool made = false;
    std::string error;
    const std::string folder = platform::PrivateRuntimeFolder("kxtry", &error, &made);
    EXPECT_EQ(folder, temp.str() + "/kxtry-" + std::to_string(::geteuid())) << error;
    EXPECT_TRUE(made);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(platform::PrivateRuntimeFolder("kxtry", &error, &made), folder);
    EXPECT_FALSE(made);

    std::ofstream(folder + "/kestrix.sock") << "";
    platform::RemoveFolderIfEmpty(folder);
    EXPECT_TRUE(fs::exists(folder + "/kestrix.sock"));
    fs::remove(folder + "/kestrix.sock");
    platform::RemoveFolderIfEmpty(folder);
    EXPECT_FALSE(fs::exists(folder));
    platform::RemoveFolderIfEmpty("");  // no folder made: nothing to do

    if (oldRuntime)
        setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    if (oldTmp)
        setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace
