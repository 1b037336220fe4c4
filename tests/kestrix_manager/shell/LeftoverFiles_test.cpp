#include "kestrix_manager/shell/LeftoverFiles.h"

#include "tests/support/Immutable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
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
    bool SetImmutable(bool on) const { return kxtest::SetImmutable(file, on); }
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
    fs::create_directory_symlink(c.storage / "outside", c.storage / "temp/link");
    ASSERT_TRUE(SetTempFolderAside(c.storage));
    EXPECT_FALSE(c.Has("temp"));
    EXPECT_FALSE(SetTempFolderAside(c.storage));

    std::atomic<bool> stop{true};
    EXPECT_EQ(RemoveSetAsideFolders(c.storage, stop), 0u);
    stop = false;
    EXPECT_GT(RemoveSetAsideFolders(c.storage, stop), 400u);
    EXPECT_EQ(kxtest::FolderNames(c.storage), std::set<std::string>{"outside"});
    EXPECT_EQ(kxtest::TempDir::read(c.storage / "outside/kept.txt"), "kept");

    // The program's own sweep thread does the same, and tells what a run that did not
    // end left apart from what an ending run set aside.
    c.File("temp/a/b.log");
    ASSERT_TRUE(SetTempFolderAside(c.storage));
    c.File("temp/c.log");
    fs::path unfinished;
    ASSERT_TRUE(SetTempFolderAside(c.storage, &unfinished));
    EXPECT_TRUE(IsSetAsideName(unfinished.filename().string())) << unfinished;
    std::vector<std::string> lines;
    {
        LeftoverSweep sweep(c.storage, [&](const std::string& line) { lines.push_back(line); }, unfinished);
        sweep.Wait();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"removed 2 temporary file(s) left by a run that did not end",
                                               "removed 3 temporary file(s) set aside by an earlier run"}));
    EXPECT_EQ(kxtest::FolderNames(c.storage), std::set<std::string>{"outside"});
}

// An ending run removes its temporary folder when it is empty, and sets it aside for
// the next start's sweep when it is not.
TEST(LeftoverSweep, AnEndingRunRemovesItsEmptyTemporaryFolder) {
    Cleanup c;
    c.Folder("temp");
    EXPECT_TRUE(RemoveTempFolderAtEnd(c.storage));
    EXPECT_EQ(kxtest::FolderNames(c.storage), std::set<std::string>{});
    c.File("temp/copy.log");
    EXPECT_TRUE(RemoveTempFolderAtEnd(c.storage));
    const std::set<std::string> left = kxtest::FolderNames(c.storage);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsSetAsideName(*left.begin())) << *left.begin();
    EXPECT_FALSE(RemoveTempFolderAtEnd(c.storage));
}

// The highest pid this system gives, as the test reads it.
unsigned long long TopPidOfThisSystem() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    unsigned long long pidMax = 0;
    in >> pidMax;
    return pidMax > 1 ? pidMax - 1 : 32767;
}

// Only the program's own form, "temp.old-<pid>-<n>" with both numbers as the program
// writes them and a pid this system can give, and owned by the user it runs as, is
// swept: the user's folders whose names only look alike, and one of the form another
// user owns (where the test may give it one), stay with what they hold.
TEST(LeftoverSweep, FoldersThatOnlyLookSetAsideAreKept) {
    Cleanup c;
    const std::string top = std::to_string(TopPidOfThisSystem());
    const std::string beyond = std::to_string(TopPidOfThisSystem() + 1);
    const struct {
        std::string name;
        bool swept;
    } cases[] = {
        {"temp.old-12-3", true},
        {"temp.old-1-0", true},
        {"temp.old-" + top + "-4294967295", true},
        {"temp.old-01-2", false},  // no pid has a leading zero
        {"temp.old-1-02", false},
        {"temp.old-0-1", false},
        {"temp.old-00-1", false},
        {"temp.old-" + beyond + "-1", false},  // past this system's pid_max
        {"temp.old-99999999999999999999999-1", false},
        {"temp.old-1-4294967296", false},
        {"temp.old-+1-2", false},
        {"temp.old-1-+2", false},
        {"temp.old- 1-2", false},
        {"backup.old-2024-06", false},
        {"backup.old-1-1", false},
        {"maps.old-2023-12", false},
        {"KX-XAA-007.old-4-5", false},
        {".old-1-2", false},
        {"temp.old-1", false},
        {"temp.old-1-", false},
        {"temp.old--2", false},
        {"temp.old-1-2x", false},
        {"xtemp.old-1-2", false},
        {"temp.old-1-2-3", false},
        {"Temp.old-1-2", false},
        {"temp.OLD-1-2", false},
    };
    std::size_t entries = 0;
    for (const auto& k : cases) {
        c.File(k.name + "/ecu_backup.rom", "rom");
        entries += k.swept ? 2 : 0;
        EXPECT_EQ(IsSetAsideName(k.name), k.swept) << k.name;
    }
    const std::string others = "temp.old-12-4";
    c.File(others + "/ecu_backup.rom", "rom");
    const bool othersOwned = ::lchown((c.storage / others).c_str(), ::geteuid() + 1, ::getegid()) == 0;
    if (!othersOwned) {
        std::printf("another user's folder not made: this user cannot give one away\n");
        entries += 2;
    }
    std::atomic<bool> stop{false};
    EXPECT_EQ(RemoveSetAsideFolders(c.storage, stop), entries);
    EXPECT_EQ(c.Has(others), othersOwned);
    for (const auto& k : cases) {
        if (k.swept)
            EXPECT_FALSE(c.Has(k.name)) << k.name;
        else
            EXPECT_EQ(kxtest::TempDir::read(c.storage / k.name / "ecu_backup.rom"), "rom") << k.name;
    }
}

} // namespace
