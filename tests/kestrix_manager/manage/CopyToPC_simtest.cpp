// Copying device files to the PC and saving them, against the simulated Kestrix: a copy
// that fails part way saves nothing and leaves nothing; a cancel stops it between files,
// within a transfer and inside a decompression and leaves nothing; compressed logs
// arrive unpacked, a corrupt one is reported once and kept; "replace" never loses the
// user's file; device names never leave the run's own folder and are stored as shown;
// a size other than the listed one is told. Saves go to another file system where there
// is one, so that they copy (a move is SaveToFolder_test's).
#include "kestrix_manager/manage/CopyToPC.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/FolderRemoval.h"
#include "kestrix_manager/manage/SaveToFolder.h"
#include "kestrix_manager/manage/TransformationReport.h"
#include "tests/kestrix_manager/manage/ManageRecorders.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GzipBytes.h"
#include "tests/support/KillAtSyscall.h"
#include "tests/support/OtherFileSystemDir.h"
#include "tests/support/SyscallTracer.h"
#include "tests/usb/HostSim.h"
#include "usb/LinkLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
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
        chosen_ = (other.path().empty() ? temp.path() : other.path()) / "chosen";
        fs::create_directories(chosen_);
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
        discardInto(c);
        return c.run(files, tempRoot);
    }
    // A run folder of no more use goes to a folder removal, as the page's does: set aside
    // at once, removed on the removal's own thread.
    void discardInto(CopyToPC& c) {
        c.setDiscard([this](const std::string& folder) { removal.Remove(folder); });
    }
    size_t save(const manage::CopyToPCResult& r, kxtest::ScriptedQuestions& q) {
        SaveToFolder s(q, saveBusy);
        s.setPause(kxtest::NoPause(&waited));
        return s.run(r.files, chosen(), r.problems, r.mismatches, r.refused);
    }
    std::string chosen() const { return chosen_.string(); }
    // The busy lines without the running progress of files and bytes.
    std::vector<std::string> frameLines(kxtest::RecordingBusy& b) {
        std::vector<std::string> out;
        for (const auto& line : b.lines())
            if (line.rfind("progress Copying file ", 0) != 0 && line.rfind("progress Saving file ", 0) != 0 &&
                line.rfind("progress Decompressing ", 0) != 0)
                out.push_back(line);
        return out;
    }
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
    kxtest::OtherFileSystemDir other{fs::temp_directory_path()};
    fs::path chosen_;
    kxtest::RecordingBusy busy, saveBusy;
    manage::FolderRemoval removal;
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
        EXPECT_EQ(frameLines(busy),
                  (std::vector<std::string>{
                      "begin Copying from Kestrix, this may take a few seconds... 1", "cancel shown",
                      "cancel hidden", "progress Failed to copy from Kestrix! -1", "end"}));
        EXPECT_FALSE(fs::exists(result.runFolder));
        EXPECT_EQ(waited, std::vector<int>{2000});
        EXPECT_TRUE(logged("KXMPanel_Manage::Thread_KX_CopyFilesToPC: failed to get file: "
                           "datalog/c.csv"));
        EXPECT_EQ(result.failure, "") << "the device's side failed: no box";
        EXPECT_FALSE(requested("datalog/d.csv"));
        EXPECT_FALSE(requested("datalog/e.csv"));
    }
}

// A copy that is cancelled or fails ends its busy state first and only then hands its run
// folder over for removal, which may take long with many files: the progress window
// never waits for it.
TEST_F(CopyToPCTest, ACancelledOrFailedCopyEndsItsBusyStateBeforeItsFilesGo) {
    seed("datalog/a.csv", "first");
    seed("datalog/b.csv", "second");
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        busy.clear();
        std::atomic<bool> pressed{false};
        kx().setRequestObserver([&](const sim::LoggedRequest& r) {
            if (cancel && r.command == 0x21)
                pressed = true;
        });
        CopyToPC c(*host, busy);
        c.setPause(kxtest::NoPause());
        c.setCancelled([&] { return pressed.load(); });
        std::vector<std::string> linesAtDiscard;
        std::string discarded;
        c.setDiscard([&](const std::string& folder) {
            linesAtDiscard = busy.lines();
            discarded = folder;
            EXPECT_TRUE(fs::is_directory(folder));
            fs::remove_all(folder);
        });
        const auto result = c.run({{"datalog", "a.csv"}, {"datalog", cancel ? "b.csv" : "missing.csv"}}, tempRoot);
        kx().setRequestObserver(nullptr);
        EXPECT_FALSE(result.copied);
        EXPECT_EQ(result.cancelled, cancel);
        EXPECT_EQ(discarded, result.runFolder);
        ASSERT_FALSE(linesAtDiscard.empty());
        EXPECT_EQ(linesAtDiscard.back(), "end");
    }
}

// A file this computer cannot store (its disk full, as the file comes or as it is put in
// place, the spool file of a large one included) fails the copy as a device failure
// does, and says on which side and why: the box the page shows, and the log.
TEST_F(CopyToPCTest, AFileThisComputerCannotStoreFailsTheCopyAndSaysWhy) {
    ASSERT_TRUE(kxtest::HaveStrace()) << "strace is needed (scripts/install-deps.sh installs it)";
    seed("datalog/small.csv", "a small log");
    seed("datalog/large.bin", std::string(3 << 20, 'l'));  // comes through the spool file
    const struct {
        const char* name;
        const char* syscalls;
    } cases[] = {
        {"small.csv", "write"},
        {"small.csv", "rename,renameat,renameat2"},
        {"large.bin", "write"},
        {"large.bin", "rename,renameat,renameat2"},
    };
    for (const auto& c : cases) {
        if (!kxtest::kThreadWritesMayFail && std::string(c.syscalls) == "write") {
            continue;
        }
        SCOPED_TRACE(std::string(c.name) + " " + c.syscalls);
        busy.clear();
        // Only this thread's calls fail: the simulated device's side goes on as ever.
        kxtest::SyscallTracer full(kxtest::SyscallTracer::ThisThread(), {c.syscalls, "error=ENOSPC"});
        ASSERT_TRUE(full.attached());
        const auto result = copy({{"datalog", c.name}});
        full.stop();
        const std::string path = std::string("datalog/") + c.name;
        EXPECT_FALSE(result.copied);
        EXPECT_EQ(result.failure, "The Kestrix sent " + path + ", but this computer could not store it in the folder " +
                                      tempRoot + ": No space left on device.\nNothing was saved. Make room on that "
                                                 "disk and try again.");
        EXPECT_TRUE(logged("KXMPanel_Manage::Thread_KX_CopyFilesToPC: failed to get file: " + path +
                           " (could not store it: No space left on device)"));
        EXPECT_EQ(frameLines(busy).back(), "end");
        // Where the full disk kept it from being set aside, it is removed where it lies.
        removal.Join();
        EXPECT_FALSE(fs::exists(result.runFolder));
        if (fs::exists(temp.path() / "spool")) {
            EXPECT_EQ(folderEntries((temp.path() / "spool").string()), std::vector<std::string>{});
        }
    }
    // The link is in step afterwards: the next copy works.
    const auto after = copy({{"datalog", "large.bin"}});
    ASSERT_TRUE(after.copied);
    EXPECT_EQ(fs::file_size(after.files.at(0)), 3u << 20);
}

// A device file whose name, as the list shows it, is longer than a file name may be here
// (control bytes take four characters each) is left on the device and named; the others
// are copied and saved, all into the run's one folder, and the log has the name escaped.
TEST_F(CopyToPCTest, ANameThatCannotNameAFileHereIsLeftOutAndTheOthersAreCopied) {
    const std::string evil = "EVIL" + std::string(200, '\x01') + ".csv";  // 808 bytes shown
    const std::string justOver = "EVIL_" + std::string(239, 'x') + "\x01\x02.csv";  // 256 bytes shown
    const std::string justUnder = "EVIL_" + std::string(235, 'x') + "\x01\x02.csv";  // 252 bytes shown
    for (const std::string& name : {evil, justOver, justUnder})
        seed("datalog/" + name, "evil");
    seed("datalog/a.csv", "first");
    seed("maps/a.csv", "same name, another folder");
    const auto result =
        copy({{"datalog", "a.csv"}, {"datalog", evil}, {"maps", "a.csv"}, {"datalog", justOver}, {"datalog", justUnder}});
    ASSERT_TRUE(result.copied);
    ASSERT_EQ(result.files.size(), 3u);
    const std::string shownEvil = "datalog/EVIL" + [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "\\x01";
        return s;
    }() + ".csv";
    const std::string shownOver = "datalog/EVIL_" + std::string(239, 'x') + "\\x01\\x02.csv";
    EXPECT_EQ(result.refused, (std::vector<std::string>{shownEvil, shownOver}));
    // One folder for the run; the second a.csv in one of its own.
    EXPECT_EQ(fs::path(result.files[0]).parent_path(), fs::path(result.runFolder));
    EXPECT_EQ(fs::path(result.files[2]).parent_path(), fs::path(result.runFolder));
    EXPECT_EQ(fs::path(result.files[1]).parent_path().parent_path(), fs::path(result.runFolder));
    EXPECT_EQ(TempDir::read(result.files[1]), "same name, another folder");
    {
        std::lock_guard<std::mutex> l(logMutex);
        for (const auto& line : log)
            EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
    }
    EXPECT_TRUE(logged("KXMPanel_Manage::Thread_KX_CopyFilesToPC: left out a device file whose name cannot name a "
                       "file: " + shownEvil));

    kxtest::ScriptedQuestions q({true});  // the second a.csv replaces the first
    EXPECT_EQ(save(result, q), 3u);
    ASSERT_EQ(q.shown.size(), 2u);
    EXPECT_EQ(q.shown[1], "error File Transfer Error: " + manage::RefusedNamesText(result.refused));
    EXPECT_EQ(manage::RefusedNamesText(result.refused),
              "2 files of the Kestrix were not copied: their names cannot be used as file names on this "
              "computer.\n\n" + shownEvil.substr(0, 80) + "..." + shownEvil.substr(shownEvil.size() - 40) +
                  " (816 bytes)\n" + shownOver.substr(0, 80) + "..." + shownOver.substr(shownOver.size() - 40) +
                  " (264 bytes)");
    EXPECT_EQ(TempDir::read(chosen() + "/" + ShownDeviceName(justUnder)), "evil");
}

TEST_F(CopyToPCTest, ACancelStopsBetweenFilesWithinATransferAndWithinADecompressionAndLeavesNothing) {
    // A device that goes on sending a reply it began: the host reads it off.
    sim::TransportOptions strict;
    strict.replyReadWhole = true;
    connectDevice(kxtest::QuickProfile(), strict);
    seed("datalog/a.csv", "first");
    seed("datalog/b.csv", "second");
    seed("datalog/c.csv", "third");
    seed("datalog/big.csv.gz", kxtest::GzipMember(kxtest::LogText(200000, 5)));  // 4 MB unpacked
    seed("datalog/big.bin", std::string(8 << 20, 'x'));
    // The largest file below `folder` of a name ending so (the partial copy or output).
    const auto grown = [](const fs::path& folder, const std::string& end) {
        uintmax_t most = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0 &&
                it->is_regular_file(ec))
                most = std::max(most, it->file_size(ec));
        }
        return most;
    };
    const struct {
        const char* name;
        std::vector<DeviceFile> files;
        const char* pressedAt;  // the device path whose data request sees Cancel pressed
        std::function<bool()> pressWhen;  // or when this holds
    } cases[] = {
        // Asked before each file: b.csv still arrives, c.csv is never asked for.
        {"between files", {{"datalog", "a.csv"}, {"datalog", "b.csv"}, {"datalog", "c.csv"}}, "datalog/b.csv", {}},
        // While 8 MiB come off the device, once a megabyte of it is in the spool file.
        {"within a transfer", {{"datalog", "big.bin"}, {"datalog", "c.csv"}}, nullptr,
         [&] { return grown(temp.path() / "spool", "") >= (1u << 20); }},
        // While the log is decompressed.
        {"within a decompression", {{"datalog", "big.csv.gz"}, {"datalog", "c.csv"}}, nullptr,
         [&] { return grown(fs::path(tempRoot), "big.csv") > 0; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        kx().clearRequests();
        busy.clear();
        std::atomic<bool> pressed{false};
        if (k.pressedAt)
            kx().setRequestObserver([&](const sim::LoggedRequest& r) {
                if (r.command == 0x21 && std::find(r.texts.begin(), r.texts.end(), k.pressedAt) != r.texts.end())
                    pressed = true;
            });
        CopyToPC c(*host, busy);
        c.setPause(kxtest::NoPause(&waited));
        discardInto(c);
        c.setCancelled([&] {
            if (k.pressWhen && k.pressWhen())
                pressed = true;
            return pressed.load();
        });
        const auto result = c.run(k.files, tempRoot);
        kx().setRequestObserver(nullptr);

        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.copied);
        EXPECT_TRUE(result.files.empty());
        EXPECT_TRUE(result.problems.empty());
        EXPECT_FALSE(requested("datalog/c.csv"));
        EXPECT_FALSE(fs::exists(result.runFolder));
        EXPECT_EQ(frameLines(busy),
                  (std::vector<std::string>{"begin Copying from Kestrix, this may take a few seconds... 1",
                                            "cancel shown", "cancel hidden", "progress Cancelling... -1",
                                            "progress The copy was cancelled. -1", "end"}));
        // Stopped within the file: it never came whole.
        if (std::string(k.name) == "within a transfer") {
            EXPECT_TRUE(logged("KXMPanel_Manage::Thread_KX_CopyFilesToPC: stopped while it came off the device: "
                               "datalog/big.bin"));
        }
    }
    // The link is in step after a stopped transfer: the next copy works.
    const auto after = copy({{"datalog", "a.csv"}});
    ASSERT_TRUE(after.copied);
    EXPECT_EQ(TempDir::read(after.files.at(0)), "first");
}

// A file that arrives with another size than the listing gave is kept as it came, and
// the user told; a name with control bytes or invalid UTF-8 is stored as the list shows it.
TEST_F(CopyToPCTest, ASizeOtherThanTheListedOneIsToldAndOddNamesAreStoredAsShown) {
    seed("datalog/short.log", std::string(20000, 's'));
    const std::string raw = std::string("odd\x01") + "\xff.log";  // a control byte, a byte no UTF-8 has
    seed("datalog/" + raw, "odd name");
    const auto result = copy({{"datalog", "short.log", INT64_MAX}, {"datalog", raw, 8}});
    ASSERT_TRUE(result.copied);
    EXPECT_EQ(TempDir::read(result.files.at(0)), std::string(20000, 's'));
    EXPECT_EQ(fs::path(result.files.at(1)).filename().string(), "odd\\x01\\xFF.log");
    EXPECT_EQ(TempDir::read(result.files.at(1)), "odd name");
    EXPECT_EQ(result.mismatches,
              std::vector<std::string>{manage::SizeMismatchText("short.log", INT64_MAX, 20000)});
    kxtest::ScriptedQuestions q;
    EXPECT_EQ(save(result, q), 2u);
    EXPECT_TRUE(fs::exists(chosen() + "/odd\\x01\\xFF.log"));
    EXPECT_EQ(q.shown, std::vector<std::string>{"warning File Size Mismatch: The Kestrix listed short.log as "
                                                "9223372036854775807 bytes, but 20000 bytes arrived.\nThe file may "
                                                "have changed on the Kestrix or be incomplete; it has been "
                                                "transferred as it arrived."});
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
    EXPECT_EQ(frameLines(saveBusy), (std::vector<std::string>{"begin Transferring maps... 0",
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
    // The destination and the reason, never the program's temporary copy.
    const std::string failure = "error File Transfer Error: Could not save " + dest + ": ";
    const auto failed = [&](const std::string& shown) {
        EXPECT_EQ(shown.rfind(failure, 0), 0u) << shown;
        EXPECT_EQ(shown.find(source), std::string::npos) << shown;
    };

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
        failed(q.shown.back());
        EXPECT_EQ(TempDir::read(dest), "the user's own file");
        EXPECT_EQ(folderEntries(chosen()), std::vector<std::string>{"a.ptm"});
    }
    {
        SCOPED_TRACE("a folder of that name in the way");
        fs::remove(dest);
        fs::create_directories(dest + "/inside");
        kxtest::ScriptedQuestions q({true});
        EXPECT_EQ(save(result, q), 0u);
        failed(q.shown.back());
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
        failed(q.shown.back());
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
        // Left on the device and named; the other file is copied.
        const auto result = copy({{"datalog", "ok.csv"}, {"datalog", name}});
        EXPECT_TRUE(result.copied);
        EXPECT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.refused, std::vector<std::string>{"datalog/" + ShownDeviceName(name)});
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
    EXPECT_EQ(frameLines(busy).size(), 3u);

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
