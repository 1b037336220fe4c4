// A rescan keeps the digest of a file the file system shows untouched since its digest
// was read, and reads every other file again: what the rescan leaves in the catalog is
// what a full scan of the folder gives.
#include "kestrix_manager/manage/MapDetailsLoader.h"
#include "Util/Md5.h"
#include "tests/kestrix_manager/manage/MapFolderFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>

namespace MapFolderRescan_test {

using namespace kxtest;
using manage::MapCatalog;
namespace fs = std::filesystem;

std::int64_t Ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Waits until the clock the file system stamps files with has passed every change time
// below the folder, so a scan now sees settled files and any later change a new time.
void WaitForSettledFiles(const fs::path& folder) {
    std::int64_t newest = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(::lstat(item.path().c_str(), &st), 0);
        newest = std::max(newest, Ns(st.st_ctim));
    }
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (Ns(now) > newest)
            return;
        std::this_thread::yield();
    }
}

void SetModified(const fs::path& file, const timespec& modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

timespec Modified(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mtim;
}

class MapFolderRescanTest : public ::testing::Test {
protected:
    MapFolderRescanTest() {
        for (const char* name : {"kept.ptm", "rewritten.ptm", "renamed.ptm", "recreated.ptm", "grown.ptm",
                                 "touched.ptm", "sub/deep.ptp"})
            dir.write(name, MapBytes("Old " + std::string(name).substr(0, 3), "Car", "V", 1.0f));
    }
    void Load(MapCatalog& catalog, std::int64_t settleNs = 0) {
        RecordingMapReport report;
        manage::MapDetailsRun run{dir.str(), false, {}};
        run.settleNs = settleNs;
        manage::LoadMapDetails(catalog, run, report, {});
    }
    // Marks every entry so that only a new read of its file changes its digest or title.
    static void Mark(manage::MapCatalog& catalog) {
        for (auto& e : catalog.entries) {
            e.digest = e.loadedDigest = "read at the first scan";
            e.title = "details of the first scan";
        }
    }
    static const MapEntry& Find(const manage::MapCatalog& catalog, const std::string& name) {
        for (const auto& e : catalog.entries)
            if (e.fileName == name)
                return e;
        static const MapEntry none;
        ADD_FAILURE() << name << " not listed";
        return none;
    }

    TempDir dir;
};

TEST_F(MapFolderRescanTest, OnlyChangedFilesAreReadAndTheResultIsAFullScans) {
    // Same sizes throughout: "Old xyz" and "New xyz" titles.
    MapCatalog catalog;
    dir.write("replacement.tmp", MapBytes("New ren", "Car", "V", 1.0f));
    WaitForSettledFiles(dir.path());
    Load(catalog);
    ASSERT_EQ(catalog.entries.size(), 7u);
    Mark(catalog);

    // Bytes changed, size and modification time as they were: the change time moves.
    const auto rewritten = dir / "rewritten.ptm";
    const timespec rewrittenTime = Modified(rewritten);
    dir.write("rewritten.ptm", MapBytes("New rew", "Car", "V", 1.0f));
    SetModified(rewritten, rewrittenTime);
    // Replaced by a rename, the same size and modification time: another inode.
    SetModified(dir / "replacement.tmp", Modified(dir / "renamed.ptm"));
    fs::rename(dir / "replacement.tmp", dir / "renamed.ptm");
    // Removed and written anew with the same size and modification time.
    const timespec recreatedTime = Modified(dir / "recreated.ptm");
    fs::remove(dir / "recreated.ptm");
    dir.write("recreated.ptm", MapBytes("New rec", "Car", "V", 1.0f));
    SetModified(dir / "recreated.ptm", recreatedTime);
    // Grown; touched only.
    dir.write("grown.ptm", MapBytes("New grown", "Car", "V", 1.0f));
    fs::last_write_time(dir / "touched.ptm", fs::last_write_time(dir / "touched.ptm") - std::chrono::hours(3));
    for (const char* name : {"rewritten.ptm", "renamed.ptm", "recreated.ptm"})
        ASSERT_EQ(fs::file_size(dir / name), fs::file_size(dir / "kept.ptm")) << name;
    Load(catalog);

    MapCatalog full;
    Load(full);
    ASSERT_EQ(catalog.entries.size(), full.entries.size());
    const std::map<std::string, std::string> titles = {
        {"kept.ptm", "details of the first scan"}, {"rewritten.ptm", "New rew"}, {"renamed.ptm", "New ren"},
        {"recreated.ptm", "New rec"},             {"grown.ptm", "New grown"},   {"touched.ptm", "Old tou"},
        {"deep.ptp", "details of the first scan"}};
    for (const auto& f : full.entries) {
        const MapEntry& e = Find(catalog, f.fileName);
        EXPECT_EQ(e.title, titles.at(f.fileName)) << f.fileName;
        const bool unread = e.title == "details of the first scan";
        // The marks stay only on files that were not read again; every other field is
        // the full scan's.
        EXPECT_EQ(e.digest, unread ? "read at the first scan" : f.digest) << f.fileName;
        if (!unread) {
            EXPECT_EQ(e.vehicle, f.vehicle) << f.fileName;
            EXPECT_EQ(e.revision, f.revision) << f.fileName;
        }
        EXPECT_EQ(e.size, f.size) << f.fileName;
        EXPECT_EQ(e.modified, f.modified) << f.fileName;
        EXPECT_EQ(e.dateText, f.dateText) << f.fileName;
        EXPECT_EQ(e.folder, f.folder) << f.fileName;
    }
    std::string md5;
    ASSERT_TRUE(FileMd5Hex((dir / "rewritten.ptm").c_str(), md5));
    EXPECT_EQ(Find(catalog, "rewritten.ptm").digest, md5);
}

// A file changed a moment before the scan looked at it could change again within the
// same tick of the file system's clock and keep its stamp: it is read again next time.
TEST_F(MapFolderRescanTest, AFileChangedJustBeforeTheScanIsReadAgainNextTime) {
    MapCatalog catalog;
    dir.write("fresh.ptm", MapBytes("Fresh", "Car", "V", 1.0f));
    Load(catalog, manage::kStampSettleNs);
    Mark(catalog);
    Load(catalog, manage::kStampSettleNs);
    EXPECT_EQ(Find(catalog, "fresh.ptm").title, "Fresh");
    EXPECT_NE(Find(catalog, "fresh.ptm").digest, "read at the first scan");
}

// A file that gave no digest has none to keep: it is read at every scan.
TEST_F(MapFolderRescanTest, AFileWithoutADigestIsReadAgain) {
    dir.write("empty.ptm", "");
    MapCatalog catalog;
    WaitForSettledFiles(dir.path());
    Load(catalog);
    EXPECT_TRUE(Find(catalog, "empty.ptm").digest.empty());
    EXPECT_FALSE(Find(catalog, "empty.ptm").stamp.known);
    EXPECT_TRUE(Find(catalog, "kept.ptm").stamp.known);
}

}  // namespace MapFolderRescan_test
