#include "platform/UserFolders.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// Sets HOME and XDG_CONFIG_HOME for one test and restores them.
struct HomeFixture : ::testing::Test {
    kxtest::TempDir dir;
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    std::string oldConfigValue = oldConfig ? oldConfig : "";
    void SetUp() override {
        setenv("HOME", dir.str().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.str() + "/cfg").c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", oldHome.c_str(), 1);
        if (oldConfig)
            setenv("XDG_CONFIG_HOME", oldConfigValue.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
};

TEST_F(HomeFixture, DocumentsFolderFromUserDirsOrDefault) {
    EXPECT_EQ(platform::UserDocumentsFolder(), dir.str() + "/Documents");
    dir.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(platform::UserDocumentsFolder(), dir.str() + "/Papers");
    // "$HOME/" switches the folder off: the default is used.
    dir.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(platform::UserDocumentsFolder(), dir.str() + "/Documents");
}

} // namespace
