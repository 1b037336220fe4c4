// The PC's backup folder: a new pair never overwrites or removes an earlier one, and a
// crash at any point leaves the name with a whole pair (or a backup the next check
// takes again), never with another backup's checksum.
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "Util/PartFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace EcuBackupFolder_test {

using namespace ecubackup;
namespace fs = std::filesystem;

// Everything in the folder: name -> bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = kxtest::TempDir::read(e.path());
    return out;
}

class BackupFolder : public ::testing::Test {
protected:
    // A fetched file, in the scratch folder.
    std::string Temp(const std::string& bytes) {
        return temp.write("scratch/" + std::to_string(++fetched), bytes).string();
    }
    int fetched = 0;
    bool Install(const std::string& name, const std::string& backup, const std::string& sum,
                 const std::function<bool(const char*)>& proceed = {}) {
        return folder.Install(name, Temp(backup), Temp(sum), kWhen, proceed);
    }

    kxtest::TempDir temp;
    fs::path dir = temp / "backup";
    EcuBackupFolder folder{dir.string() + "/"};
    const std::time_t kWhen = 1700000000;
};

TEST_F(BackupFolder, PrepareCreatesOneLevelAndRefusesWhatCannotHoldBackups) {
    ASSERT_TRUE(folder.Prepare());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(fs::perms::owner_all, fs::status(dir).permissions() & fs::perms::all);
    // Incoming copies a crash left are cleared; backups stay.
    temp.write("backup/.incoming-abc123", "half");
    temp.write("backup/rom.bin", "rom");
    ASSERT_TRUE(folder.Prepare());
    EXPECT_EQ((std::map<std::string, std::string>{{"rom.bin", "rom"}}), Contents(dir));

    std::string why;
    EcuBackupFolder deep((temp / "no/such/backup").string());
    EXPECT_FALSE(deep.Prepare(&why));
    temp.write("file/backup", "I am a file");
    EcuBackupFolder file((temp / "file/backup").string());
    EXPECT_FALSE(file.Prepare(&why));
    EXPECT_EQ("not a folder", why);
    EXPECT_EQ("I am a file", kxtest::TempDir::read(temp / "file/backup")) << "left as it was";
    EXPECT_FALSE(EcuBackupFolder("").Prepare(&why));
    if (geteuid() != 0) {
        fs::create_directories(temp / "locked/backup");
        chmod((temp / "locked/backup").c_str(), 0500);
        EXPECT_FALSE(EcuBackupFolder((temp / "locked/backup").string()).Prepare(&why));
        EXPECT_EQ("not writable", why);
        chmod((temp / "locked/backup").c_str(), 0700);
    }
}

TEST_F(BackupFolder, ANewPairKeepsADifferentOneUnderATimestampedName) {
    ASSERT_TRUE(folder.Prepare());
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(Install("rom.bin", "first vehicle", "sum1"));
    ::umask(mask);
    EXPECT_EQ((std::map<std::string, std::string>{{"rom.bin", "first vehicle"}, {"rom.bin_sum", "sum1"}}),
              Contents(dir));
    for (const char* name : {"rom.bin", "rom.bin_sum"})
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name << ": a vehicle's data is the user's alone";
    // The same pair again changes nothing.
    ASSERT_TRUE(Install("rom.bin", "first vehicle", "sum1"));
    EXPECT_EQ(2u, Contents(dir).size());

    const std::string kept = EcuBackupFolder::KeptName("rom.bin", kWhen);
    ASSERT_TRUE(Install("rom.bin", "second vehicle", "sum2"));
    ASSERT_TRUE(Install("rom.bin", "third vehicle", "sum3"));
    EXPECT_EQ((std::map<std::string, std::string>{{"rom.bin", "third vehicle"},
                                                  {"rom.bin_sum", "sum3"},
                                                  {kept, "first vehicle"},
                                                  {kept + "_sum", "sum1"},
                                                  {kept + "-2", "second vehicle"},
                                                  {kept + "-2_sum", "sum2"}}),
              Contents(dir));
    EXPECT_EQ(0u, kept.find("rom.bin.20231114-")) << kept;
}

TEST_F(BackupFolder, ACrashAtAnyStepLeavesNoTornPair) {
    const char* steps[] = {"keep backup", "keep checksum", "drop old checksum", "place backup", "place checksum"};
    for (const char* crashAt : steps) {
        fs::remove_all(dir);
        ASSERT_TRUE(folder.Prepare());
        ASSERT_TRUE(Install("rom.bin", "old rom", "old sum"));
        bool crashed = false;
        EXPECT_FALSE(Install("rom.bin", "new rom", "new sum", [&](const char* step) {
            crashed = crashed || std::string(step) == crashAt;
            return !crashed;
        }));
        ASSERT_TRUE(crashed) << crashAt;
        auto files = Contents(dir);
        // The old pair survives whole, under its name or the kept one.
        const std::string kept = EcuBackupFolder::KeptName("rom.bin", kWhen);
        const bool oldUnderName = files["rom.bin"] == "old rom" && files["rom.bin_sum"] == "old sum";
        const bool oldKept = files[kept] == "old rom" && files[kept + "_sum"] == "old sum";
        EXPECT_TRUE(oldUnderName || oldKept) << crashAt;
        // The name holds one generation: no "_sum" of another backup beside it.
        if (files.count("rom.bin_sum") && !files["rom.bin_sum"].empty()) {
            EXPECT_EQ(files["rom.bin"] == "old rom" ? "old sum" : "new sum", files["rom.bin_sum"]) << crashAt;
        }
        // The next start clears the leftovers and keeps every backup.
        ASSERT_TRUE(folder.Prepare());
        for (const auto& [name, bytes] : Contents(dir))
            EXPECT_FALSE(util::IsPartFileName(name)) << name;
        EXPECT_TRUE(fs::is_empty(temp / "scratch")) << "the fetched files were moved";

        // The next backup, a little later, puts the new pair in place and keeps the old
        // pair once: what the stopped one kept is taken up, never kept again.
        ASSERT_TRUE(folder.Install("rom.bin", Temp("new rom"), Temp("new sum"), kWhen + 60, {})) << crashAt;
        files = Contents(dir);
        std::map<std::string, std::string> expected = {{"rom.bin", "new rom"}, {"rom.bin_sum", "new sum"}};
        for (const auto& [name, bytes] : files)
            if (bytes == "old rom")
                expected.insert({{name, "old rom"}, {name + "_sum", "old sum"}});
        EXPECT_EQ(expected, files) << crashAt;
        EXPECT_EQ(4u, files.size()) << crashAt;
    }
}

// Only "<name>.<stamp>" files are kept pairs: a user's own copy beside them is never
// taken up or changed, and a different kept pair is never completed with this one.
TEST_F(BackupFolder, OnlyAKeptPairOfTheSameBackupIsTakenUp) {
    ASSERT_TRUE(folder.Prepare());
    ASSERT_TRUE(Install("rom.bin", "old rom", "old sum"));
    temp.write("backup/rom.bin.bak", "old rom");
    const std::string other = EcuBackupFolder::KeptName("rom.bin", kWhen - 3600);
    temp.write("backup/" + other, "older rom");
    ASSERT_TRUE(Install("rom.bin", "new rom", "new sum"));
    const std::string kept = EcuBackupFolder::KeptName("rom.bin", kWhen);
    EXPECT_EQ((std::map<std::string, std::string>{{"rom.bin", "new rom"},
                                                  {"rom.bin_sum", "new sum"},
                                                  {"rom.bin.bak", "old rom"},
                                                  {other, "older rom"},
                                                  {kept, "old rom"},
                                                  {kept + "_sum", "old sum"}}),
              Contents(dir));
}

TEST_F(BackupFolder, ChecksumFilesAreComparedWithoutReadingThemWhole) {
    const fs::path a = temp.write("a", "md5=1 size=2\n");
    EXPECT_EQ(Checksum::Present, ChecksumOf(a.string()));
    EXPECT_EQ(Checksum::Empty, ChecksumOf(temp.write("empty", "").string()));
    EXPECT_EQ(Checksum::Unreadable, ChecksumOf((temp / "none").string()));
    EXPECT_EQ(Checksum::Unreadable, ChecksumOf(temp.str())) << "a folder is no checksum file";
    EXPECT_TRUE(SameBytes(a.string(), temp.write("b", "md5=1 size=2\n").string()));
    EXPECT_FALSE(SameBytes(a.string(), temp.write("c", "md5=1 size=2\n\n").string()));
    EXPECT_FALSE(SameBytes(a.string(), temp.write("d", "md5=9 size=2\n").string()));
    // Two huge sparse files that differ only in their last byte.
    for (const char* name : {"huge1", "huge2"}) {
        std::ofstream f((temp / name).string(), std::ios::binary);
        f.seekp((64ll << 20) - 1);
        f.put(name[4]);
    }
    EXPECT_FALSE(SameBytes((temp / "huge1").string(), (temp / "huge2").string()));
    EXPECT_TRUE(SameBytes((temp / "huge1").string(), (temp / "huge1").string()));
}

}  // namespace EcuBackupFolder_test
