/*
 * Tests util::MakePrivateFolder, which creates an empty subfolder with a unique name under a
 * parent and returns its path, or an empty string on failure. The first test calls it twice with
 * the same prefix under a parent that does not exist yet, the second time under a umask of 0777,
 * and checks that both folders exist and have mode 0700. The second test passes an empty parent, a
 * regular file, and a path below that file.
 */
#include "Util/PrivateFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;

namespace {

// Keeps the permission, setuid, setgid and sticky bits, and returns 0 when stat fails, so a
// missing folder never compares equal to 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PrivateFolder, EachCallMakesAFreshFolderOnlyThisUserCanEnter) {
    kxtest::TempDir temp;
    const std::string parent = (temp / "missing" / "parent").string();
    const std::string a = util::MakePrivateFolder(parent, "send");
    // The owner can still enter a folder made under a umask that takes everything.
    const mode_t old = ::umask(0777);
    const std::string b = util::MakePrivateFolder(parent, "send");
    ::umask(old);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (const auto& folder : {a, b}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(parent));
        EXPECT_EQ(fs::path(folder).filename().string().rfind("send-", 0), 0u) << folder;
        // The name is the prefix, a dash and six further characters, which gives the 11 characters
        // of send-XXXXXX.
        EXPECT_EQ(fs::path(folder).filename().string().size(), std::string("send-XXXXXX").size()) << folder;
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
}

TEST(PrivateFolder, NoParentOrAParentThatIsAFileGivesNoFolder) {
    kxtest::TempDir temp;
    EXPECT_EQ(util::MakePrivateFolder("", "copy"), "");
    const auto file = temp.write("plain", "x");
    EXPECT_EQ(util::MakePrivateFolder(file.string(), "copy"), "");
    EXPECT_EQ(util::MakePrivateFolder((file / "below").string(), "copy"), "");
}

} // namespace
