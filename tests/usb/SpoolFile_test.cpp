// The private spool file of large replies.
#include "tests/support/TempDir.h"
#include "usb/SpoolFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// create() makes the nested store/temp folder as needed, with mode 0700, and a fresh file with
// mode 0600 and a unique name. Both reset() and moveTo() leave the object empty and the spool path
// gone.
TEST(SpoolFile, PrivateUniqueRemovedAndMovable) {
    kxtest::TempDir dir;
    usb::SetSpoolFolder((dir.path() / "store" / "temp").string());
    usb::SpoolFile a, b;
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(fs::path(a.path()).parent_path(), dir.path() / "store" / "temp");
    EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir.path() / "store" / "temp").permissions() & fs::perms::all, fs::perms::owner_all);
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(a.append(data, 3));
    EXPECT_EQ(a.size(), 3u);

    const std::string bPath = b.path();
    b.reset();
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(fs::exists(bPath));

    const auto dest = dir.path() / "received.bin";
    const std::string aPath = a.path();
    ASSERT_TRUE(a.moveTo(dest.string()));
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(fs::exists(aPath));
    EXPECT_EQ(fs::file_size(dest), 3u);

    {
        usb::SpoolFile c;
        ASSERT_TRUE(c.create());
        const std::string cPath = c.path();
        // A move hands over ownership: the source is left empty, but the file stays on disk for d.
        usb::SpoolFile d(std::move(c));
        EXPECT_TRUE(c.empty());
        EXPECT_TRUE(fs::exists(cPath));
    }
    // a was moved away, b was reset and d's destructor removed c's file, so nothing is left in the
    // folder.
    EXPECT_TRUE(fs::is_empty(dir.path() / "store" / "temp"));
    usb::SetSpoolFolder("");
}

// The private spool becomes an ordinary file of the user's: the mode the umask gives
// a new file, whatever the umask, or the mode of the file it replaces (a private file
// such as a backup's incoming copy stays private).
TEST(SpoolFile, MovedFileTakesTheModeTheUmaskGivesOrThatOfTheFileItReplaces) {
    kxtest::TempDir dir;
    usb::SetSpoolFolder((dir.path() / "temp").string());
    // The expected mode is 0666 with the mask's bits cleared. For example, 027 gives 0640 and 002
    // gives 0664.
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077), mode_t(002)}) {
        const mode_t old = ::umask(mask);
        usb::SpoolFile s;
        ASSERT_TRUE(s.create());
        const auto dest = dir.path() / ("received-" + std::to_string(mask));
        const bool moved = s.moveTo(dest.string());
        ::umask(old);
        ASSERT_TRUE(moved);
        EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0666 & ~mask)) << std::oct << mask;
    }
    // With umask 022 a new file would get 0644. None of the modes below is 0644, so a match can
    // only come from the file being replaced.
    const mode_t old = ::umask(022);
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
        const auto dest = dir.write("existing-" + std::to_string(mode), "old");
        ::chmod(dest.c_str(), mode);
        usb::SpoolFile s;
        ASSERT_TRUE(s.create());
        ASSERT_TRUE(s.moveTo(dest.string()));
        EXPECT_EQ(static_cast<mode_t>(fs::status(dest).permissions() & fs::perms::all), mode) << std::oct << mode;
        // Nothing was appended to the spool, so the replaced file's old content is gone and it
        // reads back empty.
        EXPECT_EQ(kxtest::TempDir::read(dest), "");
    }
    ::umask(old);
    usb::SetSpoolFolder("");
}

// The spool folder's parent is a regular file, so the folder can't be made. create() fails, and
// the object stays empty and refuses to append.
TEST(SpoolFile, FolderThatCannotBeMadeFails) {
    kxtest::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    usb::SetSpoolFolder((dir.path() / "file" / "temp").string());
    usb::SpoolFile s;
    EXPECT_FALSE(s.create());
    EXPECT_TRUE(s.empty());
    const uint8_t x = 0;
    EXPECT_FALSE(s.append(&x, 1));
    usb::SetSpoolFolder("");
}

} // namespace
