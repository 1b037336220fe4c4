// Saving copied files into the chosen folder, the cases that need no device: a file
// that is its own destination, a source that has gone, a file the disk has no room for,
// a new name never replacing a file that appeared meanwhile.
#include "kestrix_manager/manage/SaveToFolder.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>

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

TEST(SaveToFolder, AFileThatWouldTakeTheDiskBelowItsMarginIsNotSaved) {
    TempDir dir;
    const std::string folder = (dir / "chosen").string();
    fs::create_directories(folder);
    const std::string big = dir.write("run/big.csv", std::string(3000, 'b')).string();
    const std::string small = dir.write("run/small.csv", std::string(1000, 's')).string();
    kxtest::ScriptedQuestions q;
    kxtest::RecordingBusy busy;
    manage::SaveToFolder save(q, busy);
    save.setPause(kxtest::NoPause());
    // 2000 bytes free beyond the margin of a 1 GiB disk (51 MiB and a bit).
    const uint64_t capacity = uint64_t(1) << 30;
    save.setDiskSpaceProbe([&](const std::string& asked) {
        EXPECT_EQ(asked, folder);
        return std::optional<KXMUtil::File::DiskSpace>({KXMUtil::File::FreeSpaceMargin(capacity) + 2000, capacity});
    });

    EXPECT_EQ(save.run({big, small}, folder, {}), 1u);
    EXPECT_EQ(q.shown, std::vector<std::string>{"error File Transfer Error: Not enough free space on the disk of " +
                                                folder + " to save " + big + ", skipping file."});
    EXPECT_FALSE(fs::exists(folder + "/big.csv"));
    EXPECT_EQ(TempDir::read(folder + "/small.csv"), std::string(1000, 's'));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(SaveToFolder, CopyWithoutReplaceNeverOverwrites) {
    TempDir dir;
    const auto source = dir.write("a/new.csv", "new");
    const auto taken = dir.write("b/new.csv", "already there");
    EXPECT_THROW(manage::CopyIntoPlace(source.string(), taken.string(), false), fs::filesystem_error);
    EXPECT_EQ(TempDir::read(taken), "already there");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "b"), fs::directory_iterator()), 1);
    manage::CopyIntoPlace(source.string(), (dir / "b/other.csv").string(), false);
    EXPECT_EQ(TempDir::read(dir / "b/other.csv"), "new");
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

TEST(SaveToFolder, FolderDialogMessage) {
    EXPECT_EQ(manage::SaveFolderDialogMessage(1), "Please choose the location to save this file to:");
    EXPECT_EQ(manage::SaveFolderDialogMessage(2), "Please choose the location to save these files to:");
}

} // namespace
