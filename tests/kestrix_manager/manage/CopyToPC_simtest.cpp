// Copying device files to the PC and saving them, against the simulated Kestrix: a copy
// that fails part way saves nothing; a cancel stops it between files and inside a
// decompression and leaves nothing; compressed logs arrive unpacked, a corrupt one is
// reported once and kept; "replace" never loses the user's file; device names never
// leave the run's own folder.
#include "kestrix_manager/manage/CopyToPC.h"
#include "kestrix_manager/manage/SaveToFolder.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GzipBytes.h"
#include "tests/usb/HostSim.h"
#include "usb/LinkLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using kxtest::TempDir;
using manage::CopyToPC;
using manage::DeviceFile;
using manage::SaveToFolder;

namespace {

class CopyToPCTest : public kxtest::HostSimTest {
protected:
    void SetUp() override {
        HostSimTest::SetUp();
        usb::SetLinkLog([this](const std::string& line) {
            std::lock_guard<std::mutex> l(logMutex);
            log.push_back(line);
        });
        connectDevice();
        tempRoot = (temp / "storage/temp").string();
        fs::create_directories(temp / "chosen");
    }
    void TearDown() override {
        usb::SetLinkLog(nullptr);
        HostSimTest::TearDown();
    }

    void seed(const std::string& devicePath, const std::string& bytes) {
        kx().withFiles([&](sim::VirtualFileSystem& files) {
            ASSERT_TRUE(files.writeFile(devicePath, kxtest::ToBytes(bytes), 0)) << devicePath;
        });
    }
    manage::CopyToPCResult copy(const std::vector<DeviceFile>& files) {
        CopyToPC c(*host, busy);
        c.setPause(kxtest::NoPause(&waited));
        return c.run(files, tempRoot);
    }
    size_t save(const manage::CopyToPCResult& r, kxtest::ScriptedQuestions& q) {
        SaveToFolder s(q, saveBusy);
        s.setPause(kxtest::NoPause(&waited));
        return s.run(r.files, chosen(), r.problems);
    }
    std::string chosen() const { return (temp / "chosen").string(); }
    // Device paths that reached the device in a request.
    bool requested(const std::string& devicePath) {
        for (const auto& r : kx().requests())
            for (const auto& t : r.texts)
                if (t == devicePath)
                    return true;
        return false;
    }
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> l(logMutex);
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    std::vector<std::string> folderEntries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string tempRoot;
    kxtest::RecordingBusy busy, saveBusy;
    std::vector<int> waited;
    std::mutex logMutex;
    std::vector<std::string> log;
};

std::vector<DeviceFile> FiveLogs() {
    return {{"datalog", "a.csv"}, {"datalog", "b.csv"}, {"datalog", "c.csv"},
            {"datalog", "d.csv"}, {"datalog", "e.csv"}};
}

TEST_F(CopyToPCTest, TheThirdOfFiveFailingEndsTheCopyAndNothingIsSaved) {
    enum class Fault { FileVanished, DeviceUnplugged };
    for (Fault fault : {Fault::FileVanished, Fault::DeviceUnplugged}) {
        SCOPED_TRACE(fault == Fault::FileVanished ? "vanished" : "unplugged");
        connectDevice();
        for (const auto& f : FiveLogs())
            if (fault == Fault::DeviceUnplugged || f.fileName != "c.csv")
                seed(f.devicePath(), "log " + f.fileName);
        std::atomic<int> dataReplies{0};
        if (fault == Fault::DeviceUnplugged)
            kx().setRequestObserver([&](const sim::LoggedRequest& r) {
                if (r.command == 0x21 && ++dataReplies == 2)
                    kx().unplug();  // leaves once this reply has been read
            });
        busy.clear();
        waited.clear();

        const auto result = copy(FiveLogs());
        kx().setRequestObserver(nullptr);

        EXPECT_FALSE(result.copied);
        EXPECT_TRUE(result.files.empty());
        EXPECT_EQ(busy.lines(),
                  (std::vector<std::string>{
                      "begin Copying from Kestrix, this may take a few seconds... 1", "cancel shown",
                      "cancel hidden", "progress Failed to copy from Kestrix! -1", "end"}));
        EXPECT_EQ(waited, std::vector<int>{2000});
        EXPECT_TRUE(logged("KXMPanel_Manage::Thread_KX_CopyFilesToPC: failed to get file: "
                           "datalog/c.csv"));
        EXPECT_FALSE(requested("datalog/d.csv"));
        EXPECT_FALSE(requested("datalog/e.csv"));
    }
}

TEST_F(CopyToPCTest, ACancelStopsBetweenFilesAndWithinADecompressionAndLeavesNothing) {
    seed("datalog/a.csv", "first");
    seed("datalog/b.csv", "second");
    seed("datalog/c.csv", "third");
    seed("datalog/big.csv.gz", kxtest::GzipMember(kxtest::LogText(200000, 5)));  // 4 MB unpacked
    const struct {
        const char* name;
        std::vector<DeviceFile> files;
        const char* pressedAt;  // the device path whose data request sees Cancel pressed
        int pressedAtQuery;     // or the cancel query's call that sees it; 0 neither
        int queries;            // how often the copy asks, in all
    } cases[] = {
        // Asked before each file: b.csv still arrives, c.csv is never asked for.
        {"between files", {{"datalog", "a.csv"}, {"datalog", "b.csv"}, {"datalog", "c.csv"}}, "datalog/b.csv", 0, 3},
        // Asked before the file, then before each piece of its output: the third piece
        // stops it, and the copy asks once more after the file.
        {"within a file", {{"datalog", "big.csv.gz"}, {"datalog", "c.csv"}}, nullptr, 4, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        kx().clearRequests();
        busy.clear();
        std::atomic<bool> pressed{false};
        std::atomic<int> queries{0};
        if (k.pressedAt)
            kx().setRequestObserver([&](const sim::LoggedRequest& r) {
                if (r.command == 0x21 && std::find(r.texts.begin(), r.texts.end(), k.pressedAt) != r.texts.end())
                    pressed = true;
            });
        CopyToPC c(*host, busy);
        c.setPause(kxtest::NoPause(&waited));
        c.setCancelled([&] {
            if (++queries == k.pressedAtQuery)
                pressed = true;
            return pressed.load();
        });
        const auto result = c.run(k.files, tempRoot);
        kx().setRequestObserver(nullptr);

        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.copied);
        EXPECT_TRUE(result.files.empty());
        EXPECT_TRUE(result.problems.empty());
        EXPECT_EQ(queries.load(), k.queries);
        EXPECT_FALSE(requested("datalog/c.csv"));
        EXPECT_FALSE(fs::exists(result.runFolder));
        EXPECT_EQ(busy.lines(),
                  (std::vector<std::string>{"begin Copying from Kestrix, this may take a few seconds... 1",
                                            "cancel shown", "end"}));
    }
}

TEST_F(CopyToPCTest, CompressedLogsArriveUnpackedAndACorruptOneIsReportedOnceAndKept) {
    const std::string first = kxtest::LogText(3000, 1), second = kxtest::LogText(2000, 2);
    seed("datalog/a.csv.gz", kxtest::GzipMember(first));
    seed("datalog/b.csv.gz", "this is no gzip data");
    // A file of the same name in another folder: it must not take the first one's place.
    seed("logs/a.csv.gz", kxtest::GzipMember(second) + kxtest::GzipMember("tail\n"));
    seed("maps/m.ptm", "map bytes");

    const auto result =
        copy({{"datalog", "a.csv.gz"}, {"datalog", "b.csv.gz"}, {"logs", "a.csv.gz"}, {"maps", "m.ptm"}});
    ASSERT_TRUE(result.copied);
    ASSERT_EQ(result.files.size(), 4u);
    EXPECT_EQ(fs::path(result.files[0]).filename(), "a.csv");
    EXPECT_EQ(fs::path(result.files[1]).filename(), "b.csv.gz");
    EXPECT_EQ(fs::path(result.files[2]).filename(), "a.csv");
    EXPECT_NE(result.files[0], result.files[2]);
    EXPECT_EQ(TempDir::read(result.files[0]), first);
    EXPECT_EQ(TempDir::read(result.files[2]), second + "tail\n");
    EXPECT_FALSE(fs::exists(result.files[0] + ".gz"));
    EXPECT_TRUE(fs::path(result.files[0]).string().rfind(tempRoot + "/", 0) == 0);
    const std::string problem =
        "Unable to decompress file: 'b.csv.gz'\nAn error was encountered trying to restore "
        "blocks during decompression. The compressed file has been left intact.\n\n";
    EXPECT_EQ(result.problems, std::vector<std::string>{problem});

    // Saving: the second a.csv asks before it replaces the first; the problem box once.
    kxtest::ScriptedQuestions q({true});
    EXPECT_EQ(save(result, q), 4u);
    const std::string dest = chosen();
    ASSERT_EQ(q.shown.size(), 2u);
    EXPECT_EQ(q.shown[0], "ask Confirm File Replace: " + dest + "/a.csv already exists, replace it?");
    EXPECT_EQ(q.shown[1].rfind("warning File Transformation Problem: " + problem +
                                   "\nAffected files have been transferred without transformation.",
                               0),
              0u);
    EXPECT_EQ(TempDir::read(dest + "/a.csv"), second + "tail\n");
    EXPECT_EQ(TempDir::read(dest + "/b.csv.gz"), "this is no gzip data");
    EXPECT_EQ(TempDir::read(dest + "/m.ptm"), "map bytes");
    EXPECT_EQ(folderEntries(dest), (std::vector<std::string>{"a.csv", "b.csv.gz", "m.ptm"}));
    EXPECT_EQ(saveBusy.lines(), (std::vector<std::string>{"begin Transferring maps... 0",
                                                          "progress Done! 100", "end"}));
    EXPECT_EQ(waited, std::vector<int>{500});
}

TEST_F(CopyToPCTest, ReplaceKeepsTheOldFileWhenTheNewCopyCannotBeWritten) {
    const std::string content(2 << 20, 'n');
    seed("maps/a.ptm", content);
    const auto result = copy({{"maps", "a.ptm"}});
    ASSERT_TRUE(result.copied);
    const std::string source = result.files.at(0);
    const std::string dest = chosen() + "/a.ptm";
    const std::string failure =
        "error File Transfer Error: Unknown filesystem error copying " + source + " \n, skipping file.";

    {
        SCOPED_TRACE("full disk");
        std::ofstream(dest) << "the user's own file";
        kxtest::ScriptedQuestions q({true});
        size_t saved_files = 0;
        {
            kxtest::FileSizeLimit full(1 << 20);
            saved_files = save(result, q);
        }
        EXPECT_EQ(saved_files, 0u);
        EXPECT_EQ(q.shown.back(), failure);
        EXPECT_EQ(TempDir::read(dest), "the user's own file");
        EXPECT_EQ(folderEntries(chosen()), std::vector<std::string>{"a.ptm"});
    }
    {
        SCOPED_TRACE("a folder of that name in the way");
        fs::remove(dest);
        fs::create_directories(dest + "/inside");
        kxtest::ScriptedQuestions q({true});
        EXPECT_EQ(save(result, q), 0u);
        EXPECT_EQ(q.shown.back(), failure);
        EXPECT_TRUE(fs::is_directory(dest + "/inside"));
        EXPECT_EQ(folderEntries(chosen()), std::vector<std::string>{"a.ptm"});
        fs::remove_all(dest);
    }
    if (::geteuid() != 0) {
        SCOPED_TRACE("a folder without write permission");
        std::ofstream(dest) << "the user's own file";
        fs::permissions(chosen(), fs::perms::owner_read | fs::perms::owner_exec);
        kxtest::ScriptedQuestions q({true});
        EXPECT_EQ(save(result, q), 0u);
        fs::permissions(chosen(), fs::perms::owner_all);
        EXPECT_EQ(q.shown.back(), failure);
        EXPECT_EQ(TempDir::read(dest), "the user's own file");
    }
    {
        SCOPED_TRACE("answered No");
        std::ofstream(dest) << "the user's own file";
        kxtest::ScriptedQuestions q({false});
        EXPECT_EQ(save(result, q), 0u);
        EXPECT_EQ(TempDir::read(dest), "the user's own file");
        // And Yes replaces it whole.
        kxtest::ScriptedQuestions yes({true});
        EXPECT_EQ(save(result, yes), 1u);
        EXPECT_EQ(TempDir::read(dest), content);
        EXPECT_EQ(folderEntries(chosen()), std::vector<std::string>{"a.ptm"});
    }
}

TEST_F(CopyToPCTest, DeviceNamesThatWouldLeaveTheRunFolderAreRefusedBeforeAnyUse) {
    seed("datalog/ok.csv", "fine");
    for (const char* name : {"../escape.csv", "../../escape.csv", "a/b.csv", "..", ".", "",
                             "x\\y.csv", "/etc/escape.csv"}) {
        SCOPED_TRACE(name);
        kx().clearRequests();
        busy.clear();
        const auto result = copy({{"datalog", "ok.csv"}, {"datalog", name}});
        EXPECT_FALSE(result.copied);
        EXPECT_EQ(busy.lines().at(3), "progress Failed to copy from Kestrix! -1");
        EXPECT_FALSE(requested(std::string("datalog/") + name));
    }
    // Nothing landed anywhere but in the runs' own folders, and no file but ok.csv.
    for (const auto& e : fs::recursive_directory_iterator(temp.path())) {
        if (!e.is_regular_file())
            continue;
        const std::string p = e.path().string();
        if (p.rfind((temp / "spool").string(), 0) == 0)
            continue;
        EXPECT_EQ(e.path().filename(), "ok.csv") << p;
        EXPECT_EQ(p.rfind(tempRoot + "/copy-", 0), 0u) << p;
    }
}

class ThrowingTransformation : public KXMUtil::File::FileTransformation {
public:
    void Transform(const std::string& path) override {
        outputFiles_.assign(1, path + ".out");
        throw std::runtime_error("went wrong inside");
    }
};

TEST_F(CopyToPCTest, AnExceptionInATransformationIsAReportedProblem) {
    seed("datalog/a.csv.gz", "bytes");
    seed("datalog/b.csv", "more");
    CopyToPC c(*host, busy);
    c.setPause(kxtest::NoPause());
    c.setTransformationFactory([] { return std::make_unique<ThrowingTransformation>(); });
    const auto result = c.run({{"datalog", "a.csv.gz"}, {"datalog", "b.csv"}}, tempRoot);
    ASSERT_TRUE(result.copied);
    ASSERT_EQ(result.files.size(), 4u);  // the copy first, then what the transformation named
    EXPECT_EQ(TempDir::read(result.files[0]), "bytes");
    EXPECT_EQ(result.files[1], result.files[0] + ".out");
    EXPECT_EQ(result.problems,
              (std::vector<std::string>{"An error occurred while transforming file: 'a.csv.gz'\n\n",
                                        "An error occurred while transforming file: 'b.csv'\n\n"}));
}

TEST_F(CopyToPCTest, EmptySelectionAndAnUnusableTempFolder) {
    auto result = copy({});
    EXPECT_TRUE(result.copied);
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(busy.lines().size(), 3u);

    seed("datalog/a.csv", "a");
    busy.clear();
    tempRoot = temp.write("storage-file", "a file where the folder should be").string() + "/temp";
    result = copy({{"datalog", "a.csv"}});
    EXPECT_FALSE(result.copied);
    EXPECT_EQ(busy.lines(),
              (std::vector<std::string>{"begin Copying from Kestrix, this may take a few seconds... 1",
                                        "progress Failed to create temp directory! -1", "end"}));
    EXPECT_FALSE(requested("datalog/a.csv"));
}

} // namespace
