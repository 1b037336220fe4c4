#include "platform/UserFolders.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(UserFolders, DocumentsEntryOfUserDirs) {
    const std::string home = "/home/u";
    EXPECT_EQ(platform::ParseDocumentsDirEntry("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home), "/home/u/Dokumente");
    EXPECT_EQ(platform::ParseDocumentsDirEntry("# c\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", home), "/srv/docs");
    EXPECT_EQ(platform::ParseDocumentsDirEntry("XDG_DOCUMENTS_DIR=\"docs\"\n", home), "");
    EXPECT_EQ(platform::ParseDocumentsDirEntry("XDG_DOCUMENTS_DIR=$HOME/x\n", home), "");
    EXPECT_EQ(platform::ParseDocumentsDirEntry("XDG_DOWNLOAD_DIR=\"$HOME/d\"\n", home), "");
    EXPECT_EQ(platform::ParseDocumentsDirEntry("XDG_DOCUMENTS_DIR=\"$HOMEx\"\n", home), "");
    // A NUL inside would name another folder than the text says.
    EXPECT_EQ(platform::ParseDocumentsDirEntry(std::string("XDG_DOCUMENTS_DIR=\"$HOME/D\0x\"\n", 30), home), "");
}

// Sets HOME and XDG_CONFIG_HOME for one test, clears XDG_DOCUMENTS_DIR, and restores
// all three.
struct HomeFixture : ::testing::Test {
    kxtest::TempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", dir.str().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.str() + "/cfg").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
};

// The environment's folder comes first, then user-dirs.dirs, then ~/Documents; an
// entry that names no usable folder passes to the next.
TEST_F(HomeFixture, DocumentsFolderFromTheEnvironmentThenUserDirsThenTheDefault) {
    const std::string home = dir.str();
    const struct {
        const char* env;    // nullptr: not set
        const char* file;   // nullptr: no user-dirs.dirs
        std::string want;
    } cases[] = {
        {nullptr, nullptr, home + "/Documents"},
        {nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home + "/Papers"},
        // "$HOME/" switches the folder off: the default is used.
        {nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home + "/Documents"},
        {"/srv/env-docs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/srv/env-docs"},
        {"/srv/env-docs/", nullptr, "/srv/env-docs"},
        // Set but of no use: relative, empty, or the home folder itself.
        {"env-docs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home + "/Papers"},
        {"", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home + "/Papers"},
        {"HOME/", nullptr, home + "/Documents"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() / "cfg/user-dirs.dirs");
        if (c.file)
            dir.write("cfg/user-dirs.dirs", c.file);
        std::string env = c.env ? c.env : "";
        if (env.rfind("HOME", 0) == 0)
            env = home + env.substr(4);
        if (c.env)
            setenv("XDG_DOCUMENTS_DIR", env.c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        EXPECT_EQ(platform::UserDocumentsFolder(), c.want)
            << "environment " << (c.env ? env : "(unset)") << ", file " << (c.file ? c.file : "(none)");
    }
}

} // namespace
