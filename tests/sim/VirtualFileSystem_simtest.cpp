/*
 * Checks the simulated device's file store, from path rules to files kept in a host folder.
 * Normalise turns device paths into one slash-separated form and refuses any path that could climb
 * out. The store starts with the device folders and lists a folder's direct children sorted by
 * name. With a host folder attached, the host's existing files are taken over and writes and
 * removes reach the host. Files stream out through openFile and in through createFile, and a
 * streamed file appears only after commitFile.
 */
#include "sim/VirtualFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using sim::VirtualFileSystem;

std::vector<uint8_t> BytesOf(const std::string& s) {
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
    // Backslashes become slashes, and leading or doubled slashes are dropped, so "" and "/" both
    // name the root as "". A "." or ".." part anywhere is refused, not resolved.
    for (const auto& c : cases) {
        const auto got = VirtualFileSystem::Normalise(c.in);
        if (c.out) {
            ASSERT_TRUE(got.has_value()) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        } else {
            EXPECT_FALSE(got.has_value()) << c.in;
        }
    }
    // The explicit length keeps the NUL inside the string, and a path with an embedded NUL is
    // refused.
    EXPECT_FALSE(VirtualFileSystem::Normalise(std::string("maps/a\0b", 8)).has_value());
}

TEST(VirtualFileSystem, HoldsTheDeviceFoldersAndListsDirectChildrenSorted) {
    VirtualFileSystem vfs;
    // Each device folder exists from construction, before anything is written.
    for (const auto& folder : VirtualFileSystem::DeviceFolders())
        EXPECT_TRUE(vfs.isDirectory(folder)) << folder;
    ASSERT_TRUE(vfs.writeFile("maps/b.ptm", BytesOf("bb"), 7));
    // The backslash path is normalised, so the file lands in maps next to b.ptm. The last argument
    // is the date that list reports.
    ASSERT_TRUE(vfs.writeFile("maps\\a.ptm", BytesOf("a"), 5));
    // makeFolder also creates sub on the way to deeper.
    ASSERT_TRUE(vfs.makeFolder("maps/sub/deeper"));
    ASSERT_TRUE(vfs.writeFile("maps/sub/x.ptm", BytesOf("x"), 1));
    // writeFile needs an existing parent folder and refuses a path that names a folder.
    EXPECT_FALSE(vfs.writeFile("nofolder/x", BytesOf("x"), 1));
    EXPECT_FALSE(vfs.writeFile("maps/sub", BytesOf("x"), 1));  // a folder

    // Only direct children are listed, in name order: a.ptm, b.ptm and the folder sub, but not
    // x.ptm or deeper inside sub. The root lists exactly the device folders.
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

    // remove refuses a folder that still holds entries, and a removed file can no longer be read.
    EXPECT_FALSE(vfs.remove("maps/sub"));  // not empty
    EXPECT_TRUE(vfs.remove("maps/a.ptm"));
    EXPECT_FALSE(vfs.readFile("maps/a.ptm").has_value());
    EXPECT_EQ(*vfs.readFile("maps/b.ptm"), BytesOf("bb"));
}

TEST(VirtualFileSystem, MirrorsIntoAHostFolderAndTakesOverItsFiles) {
    kxtest::TempDir dir;
    // The seeded files include one two levels down and a symbolic link.
    dir.write("maps/seed.ptm", "seed");
    dir.write("dump/inner/deep.bin", "deep");
    std::filesystem::create_symlink("/etc/passwd", dir / "maps/link");

    VirtualFileSystem vfs;
    // Attaching reads in the host tree, nested files included, skips the link, and creates on the
    // host any device folder it lacks, such as screenshots.
    ASSERT_TRUE(vfs.attachHostFolder(dir.path()));
    EXPECT_EQ(*vfs.readFile("maps/seed.ptm"), BytesOf("seed"));
    EXPECT_EQ(*vfs.readFile("dump/inner/deep.bin"), BytesOf("deep"));
    EXPECT_FALSE(vfs.exists("maps/link"));  // links are not followed
    EXPECT_TRUE(std::filesystem::is_directory(dir / "screenshots"));

    // After attaching, writes and removes go through to the host folder at once.
    ASSERT_TRUE(vfs.writeFile("images/new.bmp", BytesOf("img"), 0));
    EXPECT_EQ(kxtest::TempDir::read(dir / "images/new.bmp"), "img");
    ASSERT_TRUE(vfs.remove("maps/seed.ptm"));
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/seed.ptm"));
}

// Files kept in a host folder are read piece by piece from it, and a file streamed in
// takes its place only when committed, so a reader never sees half a file and a
// dropped transfer leaves nothing behind.
TEST(VirtualFileSystem, HostKeptFilesStreamOutAndInWhole) {
    kxtest::TempDir dir;
    VirtualFileSystem vfs;
    EXPECT_EQ(vfs.createFile("maps/x.bin"), nullptr);  // no host folder: nowhere to stream
    ASSERT_TRUE(vfs.attachHostFolder(dir.path()));

    ASSERT_TRUE(vfs.writeFile("maps/a.ptm", BytesOf("old bytes"), 5));
    const auto reader = vfs.openFile("maps/a.ptm");
    ASSERT_TRUE(reader);
    // The reader opened before this overwrite keeps the old content: reading 12 bytes at offset 4
    // of "old bytes" yields "bytes" and seven zeros. A fresh open sees the new 3 bytes.
    ASSERT_TRUE(vfs.writeFile("maps/a.ptm", BytesOf("new"), 6));
    std::vector<uint8_t> got(12, 0xAA);
    reader->read(4, got.data(), got.size());  // the file as opened; zeros past its end
    EXPECT_EQ(got, (std::vector<uint8_t>{'b', 'y', 't', 'e', 's', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(vfs.openFile("maps/a.ptm")->size(), 3u);

    {
        // A writer dropped without commitFile leaves no file, and a live writer's file stays
        // invisible until it is committed.
        auto dropped = vfs.createFile("maps/b.bin");
        ASSERT_TRUE(dropped);
        EXPECT_TRUE(dropped->write(BytesOf("half").data(), 4));
    }
    EXPECT_FALSE(vfs.exists("maps/b.bin"));
    auto writer = vfs.createFile("maps/b.bin");
    ASSERT_TRUE(writer);
    EXPECT_FALSE(vfs.exists("maps/b.bin"));
    for (const char* piece : {"one ", "two ", "three"})
        ASSERT_TRUE(writer->write(reinterpret_cast<const uint8_t*>(piece), std::strlen(piece)));
    // commitFile puts the 13 streamed bytes in place with date 77, as list then reports.
    ASSERT_TRUE(vfs.commitFile("maps/b.bin", *writer, 77));
    writer.reset();
    EXPECT_EQ(*vfs.readFile("maps/b.bin"), BytesOf("one two three"));
    const auto list = *vfs.list("maps");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].size, 13u);
    EXPECT_EQ(list[1].date, 77u);
    // Nothing but the two files in the host folder: no part left over.
    size_t onHost = 0;
    // Counting the host folder's entries finds only a.ptm and b.bin, with no leftover part of
    // either stream.
    for (const auto& e : std::filesystem::directory_iterator(dir / "maps")) {
        (void)e;
        ++onHost;
    }
    EXPECT_EQ(onHost, 2u);
    // createFile refuses a path that climbs out and a path that names a folder.
    EXPECT_EQ(vfs.createFile("../escape"), nullptr);
    EXPECT_EQ(vfs.createFile("maps"), nullptr);
}

// Pieces streamed in are gathered before they go to disk: a file of many odd pieces,
// some larger than what is gathered at once, comes out byte for byte, its size counted
// as it comes.
TEST(VirtualFileSystem, LargeStreamsInOddPiecesComeOutByteForByte) {
    kxtest::TempDir dir;
    VirtualFileSystem vfs;
    ASSERT_TRUE(vfs.attachHostFolder(dir.path()));
    std::vector<uint8_t> content(1200007);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    auto writer = vfs.createFile("maps/big.bin");
    ASSERT_TRUE(writer);
    // The piece sizes cycle, and one round is 826,980 bytes. In the second round, after 1,129,611
    // bytes, the 262,144 piece is cut to the 70,396 bytes left, ending exactly at 1,200,007.
    const size_t pieces[] = {64, 1, 511, 300000, 2048, 7, 262144, 262143, 62};
    for (size_t at = 0, i = 0; at < content.size(); ++i) {
        const size_t n = std::min(pieces[i % std::size(pieces)], content.size() - at);
        ASSERT_TRUE(writer->write(content.data() + at, n));
        at += n;
        // size() counts every byte written so far, before any commit.
        EXPECT_EQ(writer->size(), at);
    }
    ASSERT_TRUE(vfs.commitFile("maps/big.bin", *writer, 5));
    writer.reset();
    EXPECT_EQ(*vfs.readFile("maps/big.bin"), content);
}

} // namespace
