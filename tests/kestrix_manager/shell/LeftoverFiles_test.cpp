#include "kestrix_manager/shell/LeftoverFiles.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Cleanup {
    kxtest::TempDir dir;
    fs::path storage = dir / "KXManager";
    std::vector<std::string> log;

    Cleanup() { fs::create_directories(storage); }
    void File(const std::string& rel, const std::string& bytes = "x") { dir.write("KXManager/" + rel, bytes); }
    void Folder(const std::string& rel) { fs::create_directories(storage / rel); }
    bool Has(const std::string& rel) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(storage / rel, ec));
    }
    int Run() {
        return RemoveLeftoverUpdateFiles(storage, [this](const std::string& line) { log.push_back(line); });
    }
};

TEST(RemoveLeftoverUpdateFiles, FreshFolderRemovesAndLogsNothing) {
    Cleanup c;
    c.File("KXMSettings.cfg");
    c.File("log.txt");
    EXPECT_EQ(c.Run(), 0);
    EXPECT_TRUE(c.log.empty());
    EXPECT_TRUE(c.Has("KXMSettings.cfg"));
    EXPECT_TRUE(c.Has("log.txt"));
}

TEST(RemoveLeftoverUpdateFiles, CountsRemovedPathsNotFiles) {
    Cleanup c;
    for (int i = 0; i < 5; ++i)
        c.File("KXMUpdates/4.0." + std::to_string(i) + "/setup.exe");
    c.File("temp/one");
    c.File("mapdatacache.dat");
    EXPECT_EQ(c.Run(), 3);
    EXPECT_FALSE(c.Has("KXMUpdates"));
    EXPECT_FALSE(c.Has("temp"));
    EXPECT_FALSE(c.Has("mapdatacache.dat"));
    EXPECT_EQ(c.log, std::vector<std::string>{"removed 3 leftover download(s) and cache file(s) from app storage"});
}

TEST(RemoveLeftoverUpdateFiles, RemovesOnlyTheNamedPatterns) {
    Cleanup c;
    c.File("version_win.txt");
    c.File("version_win_beta.txt");
    c.File("Version.txt");
    c.Folder("version_dir.txt");
    c.Folder("KX12345/1.3.1.0-8458/images");
    c.Folder("KX12345/1.3.1.0");
    c.File("KX12345/version_v3.txt");
    c.File("KX12345/kxinfo.txt");
    c.File("KX12345/1.3.1.0-9999");  // a file, not a folder
    c.Folder("kx12345/1.3.1.0-8458");
    c.Folder("K/1.3.1.0-8458");
    c.File("KXMSettings.cfg");
    EXPECT_EQ(c.Run(), 4);
    EXPECT_FALSE(c.Has("version_win.txt"));
    EXPECT_FALSE(c.Has("version_win_beta.txt"));
    EXPECT_FALSE(c.Has("KX12345/1.3.1.0-8458"));
    EXPECT_FALSE(c.Has("KX12345/version_v3.txt"));
    for (const char* kept : {"Version.txt", "version_dir.txt", "KX12345", "KX12345/1.3.1.0", "KX12345/kxinfo.txt",
                             "KX12345/1.3.1.0-9999", "kx12345/1.3.1.0-8458", "K/1.3.1.0-8458", "KXMSettings.cfg"})
        EXPECT_TRUE(c.Has(kept)) << kept;
}

TEST(RemoveLeftoverUpdateFiles, NeverFollowsSymbolicLinksOutOfTheFolder) {
    Cleanup c;
    kxtest::TempDir outside;
    outside.write("precious/1.3.1.0-8458/keep.bin", "user data");
    outside.write("precious/version_x.txt", "user data");
    outside.write("file.txt", "user data");
    fs::create_directory_symlink(outside / "precious", c.storage / "temp");
    fs::create_directory_symlink(outside / "precious", c.storage / "KXlink");
    c.Folder("KXreal");
    fs::create_directory_symlink(outside / "precious/1.3.1.0-8458", c.storage / "KXreal/1.3.1.0-8458");
    fs::create_symlink(outside / "file.txt", c.storage / "version_link.txt");
    fs::create_symlink(outside / "file.txt", c.storage / "mapdatacache.dat");

    c.Run();
    // The links named for removal are gone as links; nothing they point to was touched.
    EXPECT_FALSE(c.Has("temp"));
    EXPECT_FALSE(c.Has("mapdatacache.dat"));
    EXPECT_TRUE(fs::exists(outside / "precious/1.3.1.0-8458/keep.bin"));
    EXPECT_TRUE(fs::exists(outside / "precious/version_x.txt"));
    EXPECT_TRUE(fs::exists(outside / "file.txt"));
}

// A file that cannot be removed, whoever runs the test: read-only parent folder
// for a user, the immutable attribute for root. Undone at the end of the scope.
struct Locked {
    std::string file;
    std::string parent;
    bool immutable = false;
    bool ok = false;

    explicit Locked(const fs::path& path) : file(path.string()), parent(path.parent_path().string()) {
        if (geteuid() != 0) {
            ok = chmod(parent.c_str(), 0500) == 0;
        } else {
            immutable = true;
            ok = SetImmutable(true);
        }
    }
    ~Locked() {
        if (immutable)
            SetImmutable(false);
        else
            chmod(parent.c_str(), 0700);
    }
    bool SetImmutable(bool on) const {
        int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }
};

TEST(RemoveLeftoverUpdateFiles, LogsAFailureAndGoesOn) {
    Cleanup c;
    c.File("temp/locked/inner");
    c.File("KXMUpdates/a");
    Locked locked(c.storage / "temp/locked/inner");
    if (!locked.ok)
        GTEST_SKIP() << "this file system cannot lock a file against root";
    EXPECT_EQ(c.Run(), 1);
    ASSERT_EQ(c.log.size(), 2u);
    EXPECT_EQ(c.log[0].rfind("failed to remove " + (c.storage / "temp").string() + ": ", 0), 0u) << c.log[0];
    EXPECT_EQ(c.log[1], "removed 1 leftover download(s) and cache file(s) from app storage");
    EXPECT_FALSE(c.Has("KXMUpdates"));
}

TEST(RemoveLeftoverUpdateFiles, MissingStorageFolderIsQuiet) {
    kxtest::TempDir dir;
    std::vector<std::string> log;
    EXPECT_EQ(RemoveLeftoverUpdateFiles(dir / "absent", [&](const std::string& l) { log.push_back(l); }), 0);
    EXPECT_TRUE(log.empty());
}

// A temporary folder of many files goes aside in one rename (nothing of it keeps its
// name), and its sweep stops when asked, leaving the rest for the next one; a link in it
// is removed as a link, never what it points to.
TEST(LeftoverSweep, SetAsideThenSweptStoppingWhenAskedAndFinishingLater) {
    Cleanup c;
    for (int i = 0; i < 200; ++i)
        c.File("temp/copy-1/" + std::to_string(i) + "/f.log");
    c.File("outside/kept.txt", "kept");
    // The user's folders that only look alike are not the sweep's.
    c.File("backup.old-2024/kept.txt", "kept");
    c.File(".old-1-2/kept.txt", "kept");
    fs::create_directory_symlink(c.storage / "outside", c.storage / "temp/link");
    ASSERT_TRUE(SetAsideForRemoval(c.storage / "temp"));
    EXPECT_FALSE(c.Has("temp"));
    EXPECT_FALSE(SetAsideForRemoval(c.storage / "temp"));

    std::atomic<bool> stop{true};
    EXPECT_EQ(RemoveSetAsideFolders(c.storage, stop), 0u);
    stop = false;
    EXPECT_GT(RemoveSetAsideFolders(c.storage, stop), 400u);
    EXPECT_EQ(std::distance(fs::directory_iterator(c.storage), fs::directory_iterator()), 3);
    EXPECT_EQ(kxtest::TempDir::read(c.storage / "outside/kept.txt"), "kept");
    EXPECT_EQ(kxtest::TempDir::read(c.storage / "backup.old-2024/kept.txt"), "kept");
    EXPECT_EQ(kxtest::TempDir::read(c.storage / ".old-1-2/kept.txt"), "kept");

    // The program's own sweep thread does the same.
    c.File("temp/a/b.log");
    ASSERT_TRUE(SetAsideForRemoval(c.storage / "temp"));
    std::vector<std::string> lines;
    {
        LeftoverSweep sweep(c.storage, [&](const std::string& line) { lines.push_back(line); });
        sweep.Wait();
    }
    EXPECT_EQ(lines, std::vector<std::string>{"removed 3 leftover temporary file(s)"});
    EXPECT_EQ(std::distance(fs::directory_iterator(c.storage), fs::directory_iterator()), 3);
}

} // namespace
