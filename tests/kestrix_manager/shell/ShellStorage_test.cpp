/*
 * Exercises the shell's storage helpers against real temporary folders and the process
 * environment: where the data folder lies, how a private folder is made or narrowed, and how a run
 * log is started from the previous one. Small helpers read permission bits and file text, and
 * ScopedEnv swaps one environment variable for the length of a scope. Each test checks both the
 * returned result and what was left on disk, so refusals are shown to leave the user's files and
 * link targets untouched.
 */
#include "kestrix_manager/shell/ShellStorage.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Returns only the permission bits, so a result compares directly with 0700; a failed stat leaves
// st zeroed and reads as 0.
mode_t Mode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::string Read(const fs::path& p) { return kxtest::TempDir::read(p); }

// Sets an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    // Records whether the variable was set before overwriting it, so the destructor can tell an
    // empty old value from none.
    ScopedEnv(const char* n, const std::string& value) : name(n) {
        if (const char* v = std::getenv(n))
            old = v;
        setenv(n, value.c_str(), 1);
    }
    // Restores the earlier value, or removes the variable if it had none, so later tests see the
    // environment as it was.
    ~ScopedEnv() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(StorageFolderPath, LivesInTheXdgDataHome) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/x/data");
        EXPECT_EQ(kxm::StorageFolderPath(), "/x/data/KXManager");
    }
    // A relative XDG_DATA_HOME is not used; the folder falls back to HOME plus .local/share, as
    // the XDG rule asks.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(kxm::StorageFolderPath(), "/home/u/.local/share/KXManager");
}

TEST(EnsurePrivateFolder, CreatesParentsAndAPrivateFolder) {
    kxtest::TempDir dir;
    // Several parents are missing below the temporary folder, and the one call must create them
    // all.
    fs::path folder = dir / "fresh/.local/share/KXManager";
    kxm::FolderResult r = kxm::EnsurePrivateFolder(folder.string());
    ASSERT_TRUE(r.ok) << r.error;
    // created is true only when this call made the folder itself.
    EXPECT_TRUE(r.created);
    EXPECT_EQ(Mode(folder), 0700u);
    // An existing folder that others could enter is narrowed, its contents kept.
    chmod(folder.c_str(), 0755);
    dir.write("fresh/.local/share/KXManager/keep.txt", "mine");
    r = kxm::EnsurePrivateFolder(folder.string());
    EXPECT_TRUE(r.ok);
    // The second call finds the folder already there, so created is false even though its mode was
    // changed.
    EXPECT_FALSE(r.created);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Read(folder / "keep.txt"), "mine");
}

TEST(EnsurePrivateFolder, RefusesWhatIsNotAFolderAndKeepsIt) {
    kxtest::TempDir dir;
    auto file = dir.write("KXManager", "a file of the user's");
    kxm::FolderResult r = kxm::EnsurePrivateFolder(file.string());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a folder"), std::string::npos) << r.error;
    // The refused file keeps its bytes.
    EXPECT_EQ(Read(file), "a file of the user's");

    // A link whose target is missing is refused, and the call must not create that target through
    // it.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    r = kxm::EnsurePrivateFolder((dir / "dangling").string());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    // Empty and relative paths are refused outright.
    EXPECT_FALSE(kxm::EnsurePrivateFolder("").ok);
    EXPECT_FALSE(kxm::EnsurePrivateFolder("relative/KXManager").ok);
}

TEST(EnsurePrivateFolder, TakesALinkToTheUsersOwnFolder) {
    kxtest::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    // The folder path is a link to a real folder; the call accepts it and narrows the target, so
    // the mode is read on elsewhere.
    fs::create_directory_symlink(dir / "elsewhere", dir / "KXManager");
    kxm::FolderResult r = kxm::EnsurePrivateFolder((dir / "KXManager").string());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Mode(dir / "elsewhere"), 0700u);
}

// Builds the lines "old from" through "old to", both ends included, each ending in a line feed;
// Lines(1, 351) gives 351 lines.
std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "old " + std::to_string(i) + "\n";
    return s;
}

TEST(StartRunLog, KeepsTheEndOfThePreviousLog) {
    kxtest::TempDir dir;
    // Each pair is an old log and what it must become before new text is appended: 351 lines lose
    // the first and gain a marker line, 350 are kept whole, CR LF becomes LF with a final line
    // feed added, and an empty log stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {Lines(1, 351), "*** truncated ***\n" + Lines(2, 351)},
        {Lines(1, 350), Lines(1, 350)},
        {"a\r\nb", "a\nb\n"},
        {"", ""},
    };
    for (const auto& [old, expected] : cases) {
        // The same path is rewritten each round, so every case starts from its own old text.
        auto path = dir.write("log.txt", old);
        kxm::RunLogStart start = kxm::StartRunLog(path.string());
        ASSERT_NE(start.file, nullptr);
        EXPECT_TRUE(start.notes.empty());
        std::fputs("new\n", start.file);
        std::fclose(start.file);
        EXPECT_EQ(Read(path), expected + "new\n");
        // The log is left readable and writable by its owner only, in every case.
        EXPECT_EQ(Mode(path), 0600u);
    }
    auto fresh = dir / "none/log.txt";
    // The folder exists but the file does not; the log starts empty.
    fs::create_directory(dir / "none");
    kxm::RunLogStart start = kxm::StartRunLog(fresh.string());
    ASSERT_NE(start.file, nullptr);
    std::fclose(start.file);
    EXPECT_EQ(Read(fresh), "");
    EXPECT_EQ(Mode(fresh), 0600u);
}

TEST(StartRunLog, ShortensOneEndlessLineAndSaysSo) {
    kxtest::TempDir dir;
    // One line of 50 MiB with no line feed at all.
    std::string endless(50u << 20, 'z');
    auto path = dir.write("log.txt", endless);
    kxm::RunLogStart start = kxm::StartRunLog(path.string());
    ASSERT_NE(start.file, nullptr);
    std::fclose(start.file);
    // The line is cut to kRunLogMaxLineBytes bytes and one byte more, matching the line feed the
    // CR LF case shows being added to a last line.
    EXPECT_EQ(fs::file_size(path), kxm::kRunLogMaxLineBytes + 1);
    ASSERT_EQ(start.notes.size(), 1u);
    EXPECT_NE(start.notes[0].find("shortened"), std::string::npos);
}

TEST(StartRunLog, ReplacesALinkWithoutTouchingItsTarget) {
    kxtest::TempDir dir;
    auto target = dir.write("precious.txt", "the user's text\n");
    // log.txt is a link to a user's file; starting the log must write neither through it nor over
    // its target.
    fs::create_symlink(target, dir / "log.txt");
    kxm::RunLogStart start = kxm::StartRunLog((dir / "log.txt").string());
    ASSERT_NE(start.file, nullptr);
    std::fclose(start.file);
    EXPECT_EQ(Read(target), "the user's text\n");
    // The link itself is replaced by a regular file, and exactly one note reports it.
    EXPECT_FALSE(fs::is_symlink(dir / "log.txt"));
    EXPECT_EQ(start.notes.size(), 1u);
}

TEST(StartRunLog, AFolderInItsPlaceGivesNoFileAndANote) {
    kxtest::TempDir dir;
    // A folder where the log should be is left in place; the caller gets a null file and at least
    // one note.
    fs::create_directory(dir / "log.txt");
    kxm::RunLogStart start = kxm::StartRunLog((dir / "log.txt").string());
    EXPECT_EQ(start.file, nullptr);
    EXPECT_FALSE(start.notes.empty());
    EXPECT_TRUE(fs::is_directory(dir / "log.txt"));
}

} // namespace
