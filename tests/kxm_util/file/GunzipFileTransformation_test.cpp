// The gunzip transformation on real files: names it leaves alone, whole and multi-member
// files, and every way a compressed file can fail, where the compressed file must stay
// and the user must be told.
#include "kxm_util/file/GunzipFileTransformation.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GzipBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using KXMUtil::File::GunzipFileTransformation;
using kxtest::GzipMember;
using kxtest::LogText;
using kxtest::TempDir;

namespace {

std::string PartialText(const std::string& gz, const std::string& restored) {
    return "Unable to decompress file: '" + gz + "'\n" +
           "An error was encountered trying to restore blocks during decompression. " +
           "The compressed file has been " +
           (restored.empty() ? std::string("left intact.") : "partially restored as '" + restored + "'") +
           "\n\n";
}

TEST(GunzipOutputPath, OnlyLowerCaseGzWithAUsableStem) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/t/log0001.csv.gz", "/t/log0001.csv"},
        {"/t/x.gz", "/t/x"},
        {"/t/a.tar.gz", "/t/a.tar"},
        {"/t/archive.GZ", ""},
        {"/t/data.csv", ""},
        {"/t/noext", ""},
        {"/t/.gz", ""},    // would name the folder itself
        {"/t/..gz", ""},   // likewise
        {"/t/...gz", ""},  // would name the parent folder
        {"/t/a.gz.bak", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GunzipFileTransformation::OutputPath(c.in), c.out) << c.in;
}

TEST(GunzipFileTransformation, NamesItDoesNotDecompressAreLeftAlone) {
    TempDir dir;
    const std::string gz = GzipMember("abc");
    for (const char* name : {"data.csv", "archive.GZ", ".gz", "..gz"}) {
        const auto p = dir.write(name, gz).string();
        GunzipFileTransformation t;
        t.Transform(p);
        EXPECT_EQ(t.GetOutputFiles(), std::vector<std::string>{p}) << name;
        EXPECT_FALSE(t.HasProblem()) << name;
        EXPECT_EQ(t.GetProblemText(), "") << name;
        EXPECT_EQ(TempDir::read(p), gz) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(GunzipFileTransformation, WholeFilesAreDecompressedAndTheCompressedFileRemoved) {
    TempDir dir;
    const std::string a = LogText(5000, 1), b = LogText(3000, 2), c = LogText(10, 3);
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"one.csv.gz", GzipMember(a), a},
        {"named.csv.gz", GzipMember(a, true), a},
        // Several members one after another are one file: all of them, in order.
        {"multi.csv.gz", GzipMember(a) + GzipMember(b, true) + GzipMember(c), a + b + c},
        {"empty.csv.gz", GzipMember(""), ""},
        // Zero bytes after the last member are padding, as gzip itself reads them.
        {"padded.csv.gz", GzipMember(b) + std::string(100, '\0'), b},
    };
    for (const auto& k : cases) {
        const auto gz = dir.write(k.name, k.bytes).string();
        const std::string out = GunzipFileTransformation::OutputPath(gz);
        dir.write(fs::path(out).filename().string(), "an older file of that name");
        GunzipFileTransformation t;
        t.Transform(gz);
        EXPECT_FALSE(t.HasProblem()) << k.name << t.GetProblemText();
        EXPECT_EQ(t.GetOutputFiles(), std::vector<std::string>{out}) << k.name;
        EXPECT_EQ(TempDir::read(out), k.text) << k.name;
        EXPECT_FALSE(fs::exists(gz)) << k.name;
    }
}

TEST(GunzipFileTransformation, FilesThatCannotBeDecompressedWholeStayAndAreReported) {
    TempDir dir;
    const std::string a = LogText(20000, 1), b = LogText(2000, 2);
    const std::string member = GzipMember(a);
    std::string badCrc = member;
    badCrc[badCrc.size() - 8] ^= 0x55;  // the stored CRC-32 of the first member
    std::string badData = member;
    badData[member.size() / 2] ^= 0xFF;
    std::string badSize = member;
    badSize[badSize.size() - 4] ^= 0x01;  // the stored length (ISIZE), the CRC-32 still right
    // A header with every optional part and its own CRC, right after the comment's end.
    std::string badHeaderCrc = GzipMember(a, true);
    badHeaderCrc[badHeaderCrc.find("made by a test") + sizeof "made by a test"] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
        std::string restoredPrefix;  // what the restored file starts with; "" none kept
        bool wholeRestored;          // the restored file holds every byte the members hold
    } cases[] = {
        // Cut short: what came before the cut is restored, but it is not the log.
        {"cut.csv.gz", member.substr(0, member.size() / 2), a.substr(0, 1000), false},
        {"cuttrailer.csv.gz", member.substr(0, member.size() - 3), a, true},
        // A member whose check fails is kept, and the member after it restored too.
        {"crc.csv.gz", badCrc + GzipMember(b), a + b, true},
        {"size.csv.gz", badSize + GzipMember(b), a + b, true},
        // A header that fails its own check is not read past: nothing to restore.
        {"hcrc.csv.gz", badHeaderCrc, "", false},
        {"garbage.csv.gz", std::string(300, 'x'), "", false},
        {"empty.csv.gz", std::string(), "", false},
        {"header.csv.gz", member.substr(0, 5), "", false},
        // Bytes after a whole member that are not another member, nor zero padding.
        {"trailing.csv.gz", member + "junk after the member", a, true},
        {"padjunk.csv.gz", member + std::string(10, '\0') + "x", a, true},
    };
    for (const auto& k : cases) {
        const auto gz = dir.write(k.name, k.bytes).string();
        const std::string out = GunzipFileTransformation::OutputPath(gz);
        const std::string outName = fs::path(out).filename().string();
        GunzipFileTransformation t;
        t.Transform(gz);
        EXPECT_TRUE(t.HasProblem()) << k.name;
        EXPECT_EQ(TempDir::read(gz), k.bytes) << k.name;  // the compressed file stays as it was
        const bool restored = !k.restoredPrefix.empty();
        EXPECT_EQ(t.GetProblemText(), PartialText(k.name, restored ? outName : "")) << k.name;
        if (restored) {
            EXPECT_EQ(t.GetOutputFiles(), (std::vector<std::string>{gz, out})) << k.name;
            const std::string got = TempDir::read(out);
            EXPECT_EQ(got.compare(0, k.restoredPrefix.size(), k.restoredPrefix), 0) << k.name;
            if (k.wholeRestored) {
                EXPECT_EQ(got, k.restoredPrefix) << k.name;
            }
        } else {
            EXPECT_EQ(t.GetOutputFiles(), std::vector<std::string>{gz}) << k.name;
        }
    }
    // Damage inside the compressed data: the restored part is reported, never passed off
    // as the whole log.
    const auto gz = dir.write("bad.csv.gz", badData).string();
    GunzipFileTransformation t;
    t.Transform(gz);
    EXPECT_TRUE(t.HasProblem());
    EXPECT_TRUE(fs::exists(gz));
    EXPECT_EQ(t.GetOutputFiles().front(), gz);
}

// Every way the output's bound or the user stops a decompression, and a disk that takes
// no more: the compressed file stays, nothing of the output is left, the user is told why,
// and no second attempt writes it all again.
TEST(GunzipFileTransformation, AnOutputStoppedOrRefusedIsRemovedAndNotTriedAgain) {
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    const std::string zeros = GzipMember(std::string(16 << 20, '\0'), false, Z_BEST_COMPRESSION);
    const std::string log = GzipMember(LogText(60000, 4));
    const struct {
        const char* name;
        std::string bytes;
        uint64_t available;   // what the disk has free, of 10 GiB (a margin of 512 MiB)
        int cancelAt;         // the cancel query's call that says yes; 0 never
        rlim_t fileLimit;     // the most a file may hold; 0 no limit
        const char* reason;
        int probes, cancelQueries;  // calls of each; -1 not counted
    } cases[] = {
        {"zeros.csv.gz", zeros, 8 * kGiB, 0, 0,
         "It expands to more than 1000 times its own size, more than any log holds: it may be damaged "
         "or not a log.",
         -1, -1},
        {"space.csv.gz", log, 512 * (uint64_t(1) << 20) + 100'000, 0, 0,
         "There is not enough free space on the disk to decompress it (at least 512 MB must stay free).", 1, 1},
        {"cancel.csv.gz", log, 8 * kGiB, 2, 0, "Decompression was cancelled.", 1, 2},
        {"full.csv.gz", GzipMember(std::string(4 << 20, 'z')), 8 * kGiB, 0, 1 << 20,
         "The decompressed file could not be written (File too large).", -1, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const auto gz = dir.write(k.name, k.bytes).string();
        int probes = 0, queries = 0;
        GunzipFileTransformation t([&] { return ++queries == k.cancelAt; },
                                   [&](const std::string& folder) {
                                       EXPECT_EQ(folder, dir.str());
                                       ++probes;
                                       return std::optional<KXMUtil::File::DiskSpace>({k.available, 10 * kGiB});
                                   });
        {
            std::optional<kxtest::FileSizeLimit> full;
            if (k.fileLimit)
                full.emplace(k.fileLimit);
            t.Transform(gz);
        }
        EXPECT_TRUE(t.HasProblem());
        EXPECT_EQ(t.GetProblemText(), "Unable to decompress file: '" + std::string(k.name) + "'\n" + k.reason +
                                          " The compressed file has been left intact.\n\n");
        EXPECT_EQ(t.GetOutputFiles(), std::vector<std::string>{gz});
        EXPECT_EQ(TempDir::read(gz), k.bytes);
        EXPECT_FALSE(fs::exists(GunzipFileTransformation::OutputPath(gz)));
        if (k.probes >= 0) {
            EXPECT_EQ(probes, k.probes);
        }
        if (k.cancelQueries >= 0) {
            EXPECT_EQ(queries, k.cancelQueries);
        }
    }
}

// Right at the bound is still a log: the limit refuses only what goes past it.
TEST(GunzipFileTransformation, AnOutputOfExactlyItsBoundIsWhole) {
    TempDir dir;
    const std::string exact(16'000'000, '\0');
    const std::string member = GzipMember(exact, false, Z_BEST_COMPRESSION);
    // Padding after the member makes the file as large as the bound needs.
    const std::string bytes = member + std::string(16'000 - member.size(), '\0');
    ASSERT_EQ(KXMUtil::File::MaxTransformedSize(bytes.size()), exact.size());
    const auto gz = dir.write("edge.csv.gz", bytes).string();
    GunzipFileTransformation t;
    t.Transform(gz);
    EXPECT_FALSE(t.HasProblem()) << t.GetProblemText();
    EXPECT_EQ(fs::file_size(dir / "edge.csv"), exact.size());
}

TEST(GunzipFileTransformation, AnOutputThatCannotBeClearedIsAProblemWithoutText) {
    TempDir dir;
    const auto gz = dir.write("log.csv.gz", GzipMember("abc")).string();
    dir.write("log.csv/inside", "a folder in the way");
    GunzipFileTransformation t;
    t.Transform(gz);
    EXPECT_TRUE(t.HasProblem());
    EXPECT_EQ(t.GetProblemText(), "");
    EXPECT_EQ(t.GetOutputFiles(), std::vector<std::string>{gz});
    EXPECT_TRUE(fs::exists(dir / "log.csv/inside"));
}

} // namespace
