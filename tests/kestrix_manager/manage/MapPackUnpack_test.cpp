// The unpack command's run off the GUI thread: progress per pack, Cancel that leaves
// whole files only, no storage folder left by a pack that wrote nothing, and the text
// that names what failed.
#include "kestrix_manager/manage/MapPackUnpack.h"

#include "sim/MapPackWriter.h"
#include "usb/LinkLog.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/maps/GnuTarForms.h"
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

// The lines of a text, each without its "\n".
Names Lines(const std::string& text) {
    Names lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

TEST(MapPackUnpack, ShowsEachPackAndItsShareReadAndNamesWhatFailed) {
    kxtest::TempDir dir;
    const std::string maps = (dir / "maps").string();
    const Names packs{dir.write("in/a.ptp", Pack(200, 1000)).string(), dir.write("in/broken.ptp", "no tar").string(),
                      dir.write("in/dirs.ptp", sim::MapPackWriter().Directory("d/e").Finish()).string(),
                      dir.write("in/notes.txt", "n").string()};
    kxtest::RecordingBusy report;
    const manage::MapPackUnpackOutcome outcome =
        manage::UnpackChosenMapPacks(packs, maps, (dir / "storage").string(), report, {});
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
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "... and 5 more");
}

// Packs in forms GNU tar reads its own way, unpacked by the command: the box the page
// shows, with the list it points to, names each entry refused and each damaged header,
// pack by pack, and why.
TEST(MapPackUnpack, TheBoxNamesEachFormLeftOutAndWhy) {
    kxtest::TempDir dir;
    Names packs, lines;
    for (const auto& form : kxtest::GnuTarForms()) {
        if (form.problems.empty())
            continue;
        const std::string file = "form" + std::to_string(packs.size()) + ".ptp";
        packs.push_back(dir.write("in/" + file, form.bytes).string());
        for (const auto& problem : form.problems)
            lines.push_back(file + ": " + problem);
    }
    ASSERT_GT(lines.size(), manage::kMaxProblemLines);
    fs::create_directories(dir / "storage");
    kxtest::RecordingBusy report;
    usb::SetLinkLog([](const std::string&) {});
    const manage::MapPackUnpackOutcome outcome =
        manage::UnpackChosenMapPacks(packs, (dir / "maps").string(), (dir / "storage").string(), report, {});
    usb::SetLinkLog(nullptr);
    const std::string box = manage::PacksFailedText(outcome.failedPacks, outcome.problems, outcome.leftOut);
    std::string shown = "Left out of the map packs:";
    for (std::size_t i = 0; i < manage::kMaxProblemLines; ++i)
        shown += "\n" + lines[i];
    EXPECT_EQ(box.substr(0, box.rfind('\n')), shown);
    EXPECT_EQ(Lines(kxtest::TempDir::read(outcome.leftOut.path)), lines);
}

// A pack of 100,000 entries left out: the box names the first few and the file beside
// the run log that lists them all, and the run log gets the box's lines and that same
// last line, a line each naming the command, in one write made by the run itself (off
// the GUI thread): the run log keeps only its last lines from one run to the next, and
// a write a line flushes it a hundred thousand times. Without a storage folder, the box
// says that only this run's log holds them, and the run log does.
TEST(MapPackUnpack, EntriesLeftOutAreAllWhereTheBoxSays) {
    constexpr int kRefused = 100000;
    sim::MapPackWriter w;
    for (int i = 0; i < kRefused; ++i)
        w.Entry("l" + std::to_string(i), '2', "", "ok.ptm");
    w.File("ok.ptm", "ok");
    kxtest::TempDir dir;
    const std::string pack = dir.write("in/links.ptp", w.Finish()).string();
    const std::string origin = "KXMPanel_Manage::OnMapSearchUntarMapPack: ";
    fs::create_directories(dir / "storage");
    for (const bool storage : {true, false}) {
        SCOPED_TRACE(storage);
        Names writes;
        usb::SetLinkLog([&](const std::string& text) { writes.push_back(text); });
        kxtest::RecordingBusy report;
        const std::string logFolder = storage ? (dir / "storage").string() : "";
        const manage::MapPackUnpackOutcome outcome = manage::UnpackChosenMapPacks(
            {pack}, (dir / (storage ? "maps" : "maps2")).string(), logFolder, report, {});
        usb::SetLinkLog(nullptr);

        ASSERT_EQ(outcome.problems.size(), static_cast<std::size_t>(kRefused));
        EXPECT_EQ(outcome.problems.front(), "links.ptp: l0: links and devices are not unpacked");
        const Names box = Lines(manage::PacksFailedText(outcome.failedPacks, outcome.problems, outcome.leftOut));
        ASSERT_EQ(box.size(), 1 + manage::kMaxProblemLines + 1);
        EXPECT_EQ(box.front(), "Left out of the map packs:");
        EXPECT_EQ(Names(box.begin() + 1, box.end() - 1),
                  Names(outcome.problems.begin(), outcome.problems.begin() + manage::kMaxProblemLines));
        const std::string list = (dir / "storage" / manage::kLeftOutListName).string();
        ASSERT_EQ(writes.size(), 1u);
        const Names logged = Lines(writes[0]);
        Names expected;
        for (std::size_t i = 0; i < (storage ? manage::kMaxProblemLines : outcome.problems.size()); ++i)
            expected.push_back(origin + outcome.problems[i]);
        if (storage) {
            EXPECT_EQ(box.back(), "... and 99985 more; all 100000 are listed in " + list);
            EXPECT_EQ(Lines(kxtest::TempDir::read(list)), outcome.problems);
            expected.push_back(origin + box.back());
        } else {
            EXPECT_EQ(box.back(), "... and 99985 more, in this run's log only (no storage folder to list them in)");
        }
        EXPECT_TRUE(logged == expected) << "the run log's lines";
    }
}

// A list larger than the file beside the run log holds: the file keeps whole lines from
// the first on, within its bound, and the box says how many of them it holds.
TEST(MapPackUnpack, ALeftOutListPastItsBoundKeepsItsFirstLines) {
    kxtest::TempDir dir;
    const std::string line(999, 'x');  // 1,000 bytes with its line end
    const Names problems(manage::kMaxLeftOutListBytes / 1000 + 10, line);
    usb::SetLinkLog([](const std::string&) {});
    const manage::LeftOutList list = manage::KeepPackProblems("origin", problems, dir.path().string());
    usb::SetLinkLog(nullptr);
    const std::size_t fits = manage::kMaxLeftOutListBytes / 1000;
    EXPECT_EQ(list.listed, fits);
    EXPECT_EQ(kxtest::TempDir::read(list.path).size(), fits * 1000);
    const std::string box = manage::PacksFailedText({}, problems, list);
    EXPECT_EQ(box.substr(box.rfind('\n') + 1),
              "... and " + std::to_string(problems.size() - manage::kMaxProblemLines) + " more; the first " +
                  std::to_string(fits) + " of all " + std::to_string(problems.size()) + " are listed in " + list.path);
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
            packs, (dir / "maps").string(), (dir / "storage").string(), report, [&] { return ++asked > after; });
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_TRUE(outcome.failedPacks.empty());
        EXPECT_FALSE(fs::exists(dir / "maps/next"));
        const std::size_t files = kxtest::CountWholeFiles(dir / "maps", 1u << 20);
        EXPECT_LT(files, 20u);
        EXPECT_EQ(fs::exists(dir / "maps/big"), files > 0);
    }
}

} // namespace
