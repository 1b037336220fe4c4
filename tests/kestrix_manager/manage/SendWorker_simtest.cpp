// The send worker against the simulated Kestrix: files land in the folders of their
// kinds under names of their own, the run stops at the first refusal, and the user's
// files on the PC stay exactly as they were.
#include "kestrix_manager/manage/PagePause.h"
#include "kestrix_manager/manage/SendWorker.h"
#include "tests/kestrix_manager/manage/RecordingReport.h"
#include "tests/usb/HostSim.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Runs the send worker against a connected simulated device, with the page pause replaced by a
// recorder.
class SendWorkerTest : public kxtest::HostSimTest {
protected:
    void SetUp() override {
        HostSimTest::SetUp();
        // Waits are recorded in milliseconds instead of slept. TearDown restores the previous hook
        // so later tests are not affected.
        previousPause = SetPagePause([this](std::chrono::milliseconds d) { pauses.push_back(d.count()); });
        connectDevice();
    }
    void TearDown() override {
        SetPagePause(previousPause);
        HostSimTest::TearDown();
    }
    // Files are written under "pc" in the test's temp folder, with parent folders made as needed.
    std::string write(const std::string& relative, const std::string& bytes) {
        const fs::path p = temp.path() / "pc" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Every file under the PC folder with its bytes and time.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> pcFiles() {
        // A snapshot of the PC files' bytes and write times, compared before and after a send to
        // prove nothing there changed.
        std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
        for (const auto& e : fs::recursive_directory_iterator(temp.path() / "pc"))
            if (e.is_regular_file())
                out[e.path().string()] = {kxtest::TempDir::read(e.path()), e.last_write_time()};
        return out;
    }
    std::optional<std::string> deviceFile(const std::string& path) {
        std::optional<std::string> out;
        // Reads through the simulated device's file system; the result stays empty when the path
        // is absent.
        kx().withFiles([&](sim::VirtualFileSystem& vfs) {
            if (auto bytes = vfs.readFile(path))
                out = std::string(bytes->begin(), bytes->end());
        });
        return out;
    }

    PagePauseFunction previousPause;
    std::vector<long long> pauses;
    kxtest::RecordingReport report;
};

TEST_F(SendWorkerTest, FilesGoIntoTheirFoldersUnderNamesOfTheirOwnAndThePcFilesStay) {
    // Three files named m.ptm from different PC folders collide on the device, and one PC file is
    // already named "m (01).ptm".
    const std::vector<std::string> files = {
        write("A/m.ptm", "map A"),      write("B/m.ptm", "map B"),       write("C/m.ptm", "map C"),
        write("B/m (01).ptm", "taken"), write("dumps/ecu.rom", "rom"),   write("logs/run.csv", "a,b\n1,2\n"),
        write("presets/p.cfg", "x=1"),  write("img/startup_screen.fb", "fb"), write("img/empty.png", ""),
    };
    const auto before = pcFiles();
    // The report must not change the PC files and every file must arrive, including the zero-byte
    // image.
    const SendOutcome outcome = RunSendFiles(files, *host, report);
    EXPECT_TRUE(outcome.allSent);
    EXPECT_EQ(outcome.sent, files.size());
    EXPECT_EQ(deviceFile("maps/m.ptm"), "map A");
    EXPECT_EQ(deviceFile("maps/m (01).ptm"), "map B");
    EXPECT_EQ(deviceFile("maps/m (02).ptm"), "map C");
    // B's m.ptm took "m (01).ptm" first, so this file gets another " (01)" appended.
    EXPECT_EQ(deviceFile("maps/m (01) (01).ptm"), "taken");  // its own name was another's
    // Each kind lands in its own folder: .rom in dump, .csv in datalog, .cfg in presets, and
    // images in images.
    EXPECT_EQ(deviceFile("dump/ecu.rom"), "rom");
    EXPECT_EQ(deviceFile("datalog/run.csv"), "a,b\n1,2\n");
    EXPECT_EQ(deviceFile("presets/p.cfg"), "x=1");
    EXPECT_EQ(deviceFile("images/startup_screen.fb"), "fb");
    EXPECT_EQ(deviceFile("images/empty.png"), "");
    EXPECT_EQ(pcFiles(), before);  // no file renamed, rewritten or touched
    const auto lines = report.lines();
    // One begin line plus one progress line per file.
    ASSERT_EQ(lines.size(), 1 + files.size());
    EXPECT_EQ(lines[0], "begin busy: Transferring files to Kestrix... 1");
    // The second file's progress shows its name on the device, not its PC name m.ptm.
    EXPECT_EQ(lines[2], "page progress: Sending: m (01).ptm -1");
    // A successful run pauses nowhere.
    EXPECT_TRUE(pauses.empty());
}

TEST_F(SendWorkerTest, StopsAtTheFirstRefusalAndLeavesTheTextUpForTwoSeconds) {
    const std::vector<std::string> files = {write("a.ptm", "1"), write("b.ptm", "2"), write("c.ptm", "3")};
    // The simulated device refuses this one path, so b fails and c comes after the refusal.
    kx().refusePath("maps/b.ptm");
    const SendOutcome outcome = RunSendFiles(files, *host, report);
    EXPECT_FALSE(outcome.allSent);
    EXPECT_EQ(outcome.sent, 1u);
    EXPECT_EQ(deviceFile("maps/a.ptm"), "1");
    EXPECT_FALSE(deviceFile("maps/b.ptm"));
    EXPECT_FALSE(deviceFile("maps/c.ptm"));
    size_t records = 0;
    for (const auto& r : kx().requests())
        records += r.command == 0x22;
    EXPECT_EQ(records, 2u);  // the third was never tried
    EXPECT_EQ(report.lines(), (std::vector<std::string>{"begin busy: Transferring files to Kestrix... 1",
                                                        "page progress: Sending: a.ptm -1",
                                                        "page progress: Sending: b.ptm -1",
                                                        "progress: Failed to send to Kestrix! -1"}));
    // Exactly one pause of 2000 ms, after the failure text.
    EXPECT_EQ(pauses, (std::vector<long long>{2000}));
    // The refused file is still on the PC.
    EXPECT_TRUE(fs::exists(files[1]));
}

TEST_F(SendWorkerTest, AnEmptyListStillOpensTheBusyState) {
    // Even with no files, the run counts as all sent and the busy state opens with its single
    // line.
    const SendOutcome outcome = RunSendFiles({}, *host, report);
    EXPECT_TRUE(outcome.allSent);
    EXPECT_EQ(report.lines(), (std::vector<std::string>{"begin busy: Transferring files to Kestrix... 1"}));
}

} // namespace
