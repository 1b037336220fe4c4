#include "sim/VirtualFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using sim::VirtualFileSystem;

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(VirtualFileSystem, NormalisesDevicePathsAndRefusesEscapes) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: invalid
    } cases[] = {
        {"maps/a.ptm", "maps/a.ptm"},
        {"maps\\a.ptm", "maps/a.ptm"},
        {"/maps//a.ptm", "maps/a.ptm"},
        {"", ""},
        {"/", ""},
        {"maps/../dump", nullptr},
        {"..", nullptr},
        {"maps/./a", nullptr},
        {"maps\\..\\..\\etc", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = VirtualFileSystem::Normalise(c.in);
        if (c.out) {
            ASSERT_TRUE(got.has_value()) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        } else {
            EXPECT_FALSE(got.has_value()) << c.in;
        }
    }
    EXPECT_FALSE(VirtualFileSystem::Normalise(std::string("maps/a\0b", 8)).has_value());
}

TEST(VirtualFileSystem, HoldsTheDeviceFoldersAndListsDirectChildrenSorted) {
    VirtualFileSystem vfs;
    for (const auto& folder : VirtualFileSystem::DeviceFolders())
        EXPECT_TRUE(vfs.isDirectory(folder)) << folder;
    ASSERT_TRUE(vfs.writeFile("maps/b.ptm", Bytes("bb"), 7));
    ASSERT_TRUE(vfs.writeFile("maps\\a.ptm", Bytes("a"), 5));
    ASSERT_TRUE(vfs.makeFolder("maps/sub/deeper"));
    ASSERT_TRUE(vfs.writeFile("maps/sub/x.ptm", Bytes("x"), 1));
    EXPECT_FALSE(vfs.writeFile("nofolder/x", Bytes("x"), 1));
    EXPECT_FALSE(vfs.writeFile("maps/sub", Bytes("x"), 1));  // a folder

    const auto entries = vfs.list("maps");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "a.ptm");
    EXPECT_EQ((*entries)[0].path, "maps/a.ptm");
    EXPECT_EQ((*entries)[0].size, 1u);
    EXPECT_EQ((*entries)[0].date, 5u);
    EXPECT_EQ((*entries)[1].name, "b.ptm");
    EXPECT_EQ((*entries)[2].name, "sub");
    EXPECT_TRUE((*entries)[2].directory);
    EXPECT_FALSE(vfs.list("nothing").has_value());
    EXPECT_EQ(vfs.list("")->size(), VirtualFileSystem::DeviceFolders().size());

    EXPECT_FALSE(vfs.remove("maps/sub"));  // not empty
    EXPECT_TRUE(vfs.remove("maps/a.ptm"));
    EXPECT_FALSE(vfs.readFile("maps/a.ptm").has_value());
    EXPECT_EQ(*vfs.readFile("maps/b.ptm"), Bytes("bb"));
}

TEST(VirtualFileSystem, MirrorsIntoAHostFolderAndTakesOverItsFiles) {
    kxtest::TempDir dir;
    dir.write("maps/seed.ptm", "seed");
    dir.write("dump/inner/deep.bin", "deep");
    std::filesystem::create_symlink("/etc/passwd", dir / "maps/link");

    VirtualFileSystem vfs;
    ASSERT_TRUE(vfs.attachHostFolder(dir.path()));
    EXPECT_EQ(*vfs.readFile("maps/seed.ptm"), Bytes("seed"));
    EXPECT_EQ(*vfs.readFile("dump/inner/deep.bin"), Bytes("deep"));
    EXPECT_FALSE(vfs.exists("maps/link"));  // links are not followed
    EXPECT_TRUE(std::filesystem::is_directory(dir / "screenshots"));

    ASSERT_TRUE(vfs.writeFile("images/new.bmp", Bytes("img"), 0));
    EXPECT_EQ(kxtest::TempDir::read(dir / "images/new.bmp"), "img");
    ASSERT_TRUE(vfs.remove("maps/seed.ptm"));
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/seed.ptm"));
}

} // namespace
