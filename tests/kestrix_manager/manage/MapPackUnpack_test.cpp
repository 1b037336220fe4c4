// The unpack command's run off the GUI thread: progress per pack, Cancel that leaves
// whole files only, no storage folder left by a pack that wrote nothing, and the text
// that names what failed.
#include "kestrix_manager/manage/MapPackUnpack.h"

#include "sim/MapPackWriter.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholeFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// The progress the run reported, as "<text> <value>".
Names Steps(kxtest::RecordingBusy& report) {
    const std::string prefix = "progress ";
    Names steps;
    for (const std::string& line : report.lines())
        if (line.rfind(prefix, 0) == 0)
            steps.push_back(line.substr(prefix.size()));
    return steps;
}

std::string Pack(int files, std::size_t bytes) {
    sim::MapPackWriter w;
    for (int i = 0; i < files; ++i)
        w.File("m" + std::to_string(i) + ".ptm", std::string(bytes, 'm'));
    return w.Finish();
}

TEST(MapPackUnpack, ShowsEachPackAndItsShareReadAndNamesWhatFailed) {
    kxtest::TempDir dir;
    const std::string maps = (dir / "maps").string();
    const Names packs{dir.write("in/a.ptp", Pack(200, 1000)).string(), dir.write("in/broken.ptp", "no tar").string(),
                      dir.write("in/dirs.ptp", sim::MapPackWriter().Directory("d/e").Finish()).string(),
                      dir.write("in/notes.txt", "n").string()};
    kxtest::RecordingBusy report;
    const manage::MapPackUnpackOutcome outcome = manage::UnpackChosenMapPacks(packs, maps, report, {});
    const Names steps = Steps(report);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.failedPacks, (Names{"broken.ptp", "dirs.ptp"}));
    EXPECT_EQ(outcome.problems, (Names{"broken.ptp: the pack is cut short", "dirs.ptp: holds no file"}));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), "Unpacking a.ptp 0");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "Unpacking a.ptp 50"), steps.end());
    EXPECT_LT(steps.size(), 200u) << "one report per step of the gauge";
    EXPECT_EQ(steps.back().rfind("Unpacking dirs.ptp ", 0), 0u);
    // Packs that wrote nothing leave no storage folder behind.
    EXPECT_TRUE(fs::is_directory(dir / "maps/a"));
    EXPECT_FALSE(fs::exists(dir / "maps/broken"));
    EXPECT_FALSE(fs::exists(dir / "maps/dirs"));

    EXPECT_EQ(manage::PacksFailedText(outcome.failedPacks, outcome.problems),
              "The following files failed to unpack:\nbroken.ptp\ndirs.ptp\nPlease try again.\n\n"
              "Left out of the map packs:\nbroken.ptp: the pack is cut short\ndirs.ptp: holds no file");
    EXPECT_EQ(manage::PacksFailedText({}, {}), "");
    Names many;
    for (int i = 0; i < 20; ++i)
        many.push_back("p.ptp: " + std::to_string(i) + ": NUL byte in name");
    const std::string text = manage::PacksFailedText({}, many);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "... and 5 more (see the log)");
}

// Cancel during a pack: the run stops within the file it writes, leaves whole files
// only (no part file), and the pack does not count as failed; a storage folder that
// was there before stays.
TEST(MapPackUnpack, CancelStopsWithinAFileAndLeavesWholeFilesOnly) {
    for (const int after : {0, 3, 40}) {
        SCOPED_TRACE(after);
        kxtest::TempDir dir;
        const Names packs{dir.write("in/big.ptp", Pack(20, 1 << 20)).string(),
                          dir.write("in/next.ptp", Pack(2, 10)).string()};
        kxtest::RecordingBusy report;
        int asked = 0;
        const manage::MapPackUnpackOutcome outcome = manage::UnpackChosenMapPacks(
            packs, (dir / "maps").string(), report, [&] { return ++asked > after; });
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_TRUE(outcome.failedPacks.empty());
        EXPECT_FALSE(fs::exists(dir / "maps/next"));
        const std::size_t files = kxtest::CountWholeFiles(dir / "maps", 1u << 20);
        EXPECT_LT(files, 20u);
        EXPECT_EQ(fs::exists(dir / "maps/big"), files > 0);
    }
}

} // namespace
