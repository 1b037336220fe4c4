// Saving copied files into the chosen folder, the cases that need no device: a file
// that is its own destination, a source that has gone, a file the disk has no room for
// (a plain file needs its size and a small margin), a move on one file system, a cancel
// within a copy, a failure told with the destination and its reason, and a save whose
// sync fails told as failed.
#include "kestrix_manager/manage/SaveToFolder.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/PartFileSweepCases.h"
#include "tests/support/SyscallTracer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kxtest::TempDir;

namespace {

TEST(SaveToFolder, SkipsItselfReportsAMissingSourceAndGoesOn) {
    TempDir dir;
    const std::string folder = dir.str();
    const std::string self = dir.write("self.csv", "in place").string();
    const std::string gone = (dir / "run/gone.csv").string();
    const std::string ok = dir.write("run/ok.csv", "fine").string();
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());

    EXPECT_EQ(save.run({self, gone, ok}, folder, {}), 1u);
    EXPECT_EQ(q.shown, std::vector<std::string>{"error File Transfer Error: Source file " + gone +
                                                " doesn't exist, skipping!"});
    EXPECT_EQ(TempDir::read(self), "in place");
    EXPECT_EQ(TempDir::read(dir / "ok.csv"), "fine");
}

// A copy across file systems: a file is saved when the disk keeps a small fixed margin
// beyond it, whatever its size (not 5 % of a large disk: that margin is a decompression's).
TEST(SaveToFolder, APlainFileNeedsItsSizeAndASmallMarginOnly) {
    TempDir dir;
    kxtest::OtherFileSystemDir other(dir.path());
    if (other.path().empty())
        GTEST_SKIP() << "no second file system to save into";
    const std::string folder = other.path().string();
    const std::string big = dir.write("run/big.csv", std::string(3000, 'b')).string();
    const std::string small = dir.write("run/small.csv", std::string(1000, 's')).string();
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    // 2000 bytes free beyond the small margin of a 100 GB disk.
    const uint64_t capacity = uint64_t(100) << 30;
    save.setDiskSpaceProbe([&](const std::string& asked) {
        EXPECT_EQ(asked, folder);
        return std::optional<KXMUtil::File::DiskSpace>({KXMUtil::File::kPlainCopyMargin + 2000, capacity});
    });

    EXPECT_EQ(save.run({big, small}, folder, {}), 1u);
    EXPECT_EQ(q.shown, std::vector<std::string>{"error File Transfer Error: Not enough free space on the disk of " +
                                                folder + " to save " + folder + "/big.csv, skipping file."});
    EXPECT_FALSE(fs::exists(folder + "/big.csv"));
    EXPECT_EQ(TempDir::read(folder + "/small.csv"), std::string(1000, 's'));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// On the folder's own file system the copy is moved, not copied: the same file (inode)
// takes the name, with the mode a copy would have.
TEST(SaveToFolder, OnOneFileSystemTheCopyIsMovedIntoPlace) {
    TempDir dir;
    const mode_t oldMask = ::umask(022);
    const auto source = dir.write("run/1/log.csv", "from the device");
    ::chmod(source.c_str(), 0600);
    struct stat before {};
    ASSERT_EQ(::stat(source.c_str(), &before), 0);
    fs::create_directories(dir / "saved");
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    // No room at all: a move needs none.
    save.setDiskSpaceProbe([](const std::string&) { return std::optional<KXMUtil::File::DiskSpace>({0, 1u << 30}); });
    EXPECT_EQ(save.run({source.string()}, (dir / "saved").string(), {}), 1u);
    ::umask(oldMask);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "saved/log.csv").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0644u);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(q.shown.empty());
}

// Cancel during a copy across file systems stops it within the file: nothing of it is
// left, the later files are not saved, no report follows, and the end says so.
TEST(SaveToFolder, ACancelStopsWithinACopyAndLeavesNothing) {
    TempDir dir;
    kxtest::OtherFileSystemDir other(dir.path());
    if (other.path().empty())
        GTEST_SKIP() << "no second file system to save into";
    const std::string big = dir.write("run/big.csv", std::string(8 << 20, 'b')).string();
    const std::string next = dir.write("run/next.csv", "next").string();
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    int asked = 0;
    save.setCancelled([&] { return ++asked > 3; });  // within the first file's copy
    EXPECT_EQ(save.run({big, next}, other.path().string(), {"a problem\n"}), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path()), fs::directory_iterator()), 0);
    EXPECT_TRUE(q.shown.empty());
    const auto lines = busy.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "progress The copy was cancelled. -1");
    EXPECT_EQ(lines.back(), "end");
}

// A save that cannot write names the file it could not save and why, never the
// program's temporary copy.
TEST(SaveToFolder, AFailedSaveNamesTheDestinationAndTheReason) {
    TempDir dir;
    const std::string source = dir.write("run/1/big_a.log", "log").string();
    const fs::path folder = dir / "saved";
    // A folder of that name in the way: "replace" cannot put a file there.
    fs::create_directories(folder / "big_a.log/inside");
    kxtest::ScriptedQuestions q({true});
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    EXPECT_EQ(save.run({source}, folder.string(), {}), 0u);
    ASSERT_EQ(q.shown.size(), 2u);
    EXPECT_EQ(q.shown[1], "error File Transfer Error: Could not save " + folder.string() +
                              "/big_a.log: Is a directory.\nThe file was skipped.");
    EXPECT_TRUE(fs::is_directory(folder / "big_a.log/inside"));
    EXPECT_EQ(TempDir::read(source), "log");
}

// A save whose files the disk does not confirm (the sync of its file system fails) has
// failed: the user is told which files, and it does not end in "Done!".
TEST(SaveToFolder, ASaveWhoseSyncFailsSaysSoAndIsNotDone) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    TempDir dir;
    const fs::path folder = dir / "saved";
    fs::create_directories(folder);
    const std::vector<std::string> files{dir.write("run/a.csv", "a").string(), dir.write("run/b.csv", "b").string()};
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(), {"syncfs", "error=EIO"});
    ASSERT_TRUE(tracer.attached());
    EXPECT_EQ(save.run(files, folder.string(), {}), 0u);
    tracer.stop();
    EXPECT_EQ(q.shown, std::vector<std::string>{"error File Transfer Error: Could not save 2 files in " + folder.string() +
                                                ": the disk did not confirm that they were written (Input/output "
                                                "error). They may be incomplete or missing; please save them "
                                                "again.\n\na.csv\nb.csv"});
    const auto lines = busy.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "progress Failed to save the files! -1");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "progress Done! 100"), 0);
}

// A moved file whose placement fails and which cannot go back to its name either (the
// file system refuses both renames) is not removed: it stays beside, under a name that
// says so and that no sweep takes (cut short when the whole would be too long for a
// name; another try when the folder refuses the first), and the user is told that name.
// The next save into the folder, from another process, keeps it.
TEST(SaveToFolder, AMovedFileThatCannotGoBackIsKeptUnderANameNoSweepTakes) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    const std::string longName = std::string(241, 'n') + ".csv";  // 245 bytes
    const struct {
        std::string name;
        const char* failed;  // the no-replace renames that fail: placement, way back, ...
        std::string keptAs;
    } cases[] = {
        {"log.csv", "error=EPERM:when=1..2", "log.csv.not-moved-back"},
        {longName, "error=EPERM:when=1..2", longName.substr(0, 240) + ".not-moved-back"},
        {"first-aside-refused.csv", "error=EPERM:when=1..3", "first-aside-refused.csv.not-moved-back-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        TempDir dir;
        const fs::path folder = dir / "saved";
        fs::create_directories(folder);
        const std::string source = dir.write("run/" + c.name, "the only copy").string();
        const fs::path told = dir / "told.txt";
        // In a child, whose no-replace renames fail as the case says; what it tells the
        // user is written down for this test.
        const int result = kxtest::RunInjected(
            [&] {
                kxtest::ScriptedQuestions q;
                kxtest::RecordingBusy busy;
                manage::SaveToFolder save(q, busy);
                save.setPause(kxtest::NoPause());
                const std::size_t saved = save.run({source}, folder.string(), {});
                std::string text;
                for (const std::string& line : q.shown)
                    text += line + "\n";
                std::ofstream(told) << text;
                return saved == 0 ? 0 : 1;
            },
            "renameat2", c.failed);
        ASSERT_NE(result, -1) << "no tracer could attach";
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(TempDir::read(told), "error File Transfer Error: Could not save " + folder.string() + "/" + c.name +
                                           ": Operation not permitted.\n" + source +
                                           " could not be put back where it was; it is kept as " + folder.string() +
                                           "/" + c.keptAs + ".\n");
        EXPECT_EQ(kxtest::FolderNames(folder), std::set<std::string>{c.keptAs});

        kxtest::ScriptedQuestions q;
        kxtest::RecordingBusy busy;
        manage::SaveToFolder save(q, busy);
        save.setPause(kxtest::NoPause());
        EXPECT_EQ(save.run({dir.write("run/next.csv", "next").string()}, folder.string(), {}), 1u);
        EXPECT_EQ(TempDir::read(folder / c.keptAs), "the only copy");
    }
}

// A saved file that replaces one of the user's keeps that file's mode (a private file
// stays private); a new one gets the mode the umask gives.
TEST(SaveToFolder, ReplacedFilesKeepTheirModeNewFilesTakeTheUmasks) {
    TempDir dir;
    const mode_t oldMask = ::umask(022);
    const auto existing = dir.write("saved/private.csv", "the user's");
    ::chmod(existing.c_str(), 0600);
    kxtest::ScriptedQuestions q({true});
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    EXPECT_EQ(save.run({dir.write("run/private.csv", "from the device").string(),
                        dir.write("run/new.csv", "new").string()},
                       (dir / "saved").string(), {}),
              2u);
    ::umask(oldMask);
    EXPECT_EQ(TempDir::read(existing), "from the device");
    EXPECT_EQ(static_cast<int>(fs::status(existing).permissions() & fs::perms::all), 0600);
    EXPECT_EQ(static_cast<int>(fs::status(dir / "saved/new.csv").permissions() & fs::perms::all), 0644);
}

// A device file named as the program names its unfinished files is not saved (a later
// save's sweep could remove it); a name only like that form is an ordinary file.
TEST(SaveToFolder, ADeviceFileNamedAsAPartFileIsRefusedAndLookAlikesAreOrdinary) {
    TempDir dir;
    const std::string partName = kxtest::PartFileNameOf(kxtest::GoneProcessId(), "1", "1");
    const std::string lookAlike = kxtest::PartFileNameOf("0" + kxtest::GoneProcessId(), "1", "1");
    const std::string part = dir.write("run/1/" + partName, "device data").string();
    const std::string older = dir.write("run/2/.kxpart-99999-1", "device data").string();
    const std::string alike = dir.write("run/3/" + lookAlike, "device data").string();
    fs::create_directories(dir / "saved");
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    EXPECT_EQ(save.run({part, older, alike}, (dir / "saved").string(), {}), 2u);
    EXPECT_EQ(q.shown, std::vector<std::string>{"error File Transfer Error: Could not save " + (dir / "saved").string() +
                                                "/" + partName +
                                                ": the name is the program's own for unfinished files.\nThe file "
                                                "was skipped."});
    EXPECT_EQ(TempDir::read(dir / "saved/.kxpart-99999-1"), "device data");
    EXPECT_EQ(TempDir::read(dir / "saved" / lookAlike), "device data");
    // The next save into the folder keeps them.
    manage::SaveToFolder(q, busy).run({}, (dir / "saved").string(), {});
    EXPECT_TRUE(fs::exists(dir / "saved/.kxpart-99999-1"));
    EXPECT_TRUE(fs::exists(dir / "saved" / lookAlike));
}

namespace sweep {
// Where a file of the user's takes the leftover's name while the sweep holds it.
std::string leftover, replacement;
void TakeTheName(int) { ::rename(replacement.c_str(), leftover.c_str()); }
} // namespace sweep

// A save's sweep of the folder it saves into removes what a killed save left there and
// nothing of the user's: the table of look-alikes, and a leftover whose name another
// file takes while the sweep holds it (that file stays).
TEST(SaveToFolder, TheSweepOfTheFolderRemovesOnlyAGoneWritersPartFile) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    TempDir dir;
    const fs::path folder = dir / "saved";
    const auto cases = kxtest::PartFileSweepCases();
    ASSERT_NO_FATAL_FAILURE(kxtest::WriteSweepCases(folder, cases));
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    EXPECT_EQ(save.run({dir.write("run/new.csv", "new").string()}, folder.string(), {}), 1u);
    kxtest::ExpectSweptAsCases(folder, cases);
    EXPECT_EQ(TempDir::read(folder / "new.csv"), "new");

    sweep::leftover = dir.write("saved/" + cases.front().name, "a killed save's").string();
    sweep::replacement = dir.write("elsewhere.csv", "the user's").string();
    struct sigaction took {}, before {};
    took.sa_handler = sweep::TakeTheName;
    ASSERT_EQ(::sigaction(SIGUSR1, &took, &before), 0);
    {
        kxtest::SyscallTracer tracer(kxtest::SyscallTracer::ThisThread(),
                                     kxtest::TraceRequest("flock", "signal=SIGUSR1", 1, {sweep::leftover}));
        ASSERT_TRUE(tracer.attached());
        save.run({}, folder.string(), {});
    }
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_FALSE(fs::exists(sweep::replacement)) << "the file did not take the name";
    EXPECT_EQ(TempDir::read(sweep::leftover), "the user's");
}

TEST(SaveToFolder, FolderDialogMessageAndStatusText) {
    EXPECT_EQ(manage::SaveFolderDialogMessage(1), "Please choose the location to save this file to:");
    EXPECT_EQ(manage::SaveFolderDialogMessage(2), "Please choose the location to save these files to:");
    // The status bar after a save: all, some or none of the chosen files.
    EXPECT_EQ(manage::SavedFilesStatusText(1, 1, "/d"), "Saved 1 file to /d.");
    EXPECT_EQ(manage::SavedFilesStatusText(3, 3, "/d"), "Saved 3 files to /d.");
    EXPECT_EQ(manage::SavedFilesStatusText(1, 3, "/d"), "Saved 1 of 3 files to /d.");
    EXPECT_EQ(manage::SavedFilesStatusText(0, 3, "/d"), "No files were saved to /d.");
}

} // namespace
