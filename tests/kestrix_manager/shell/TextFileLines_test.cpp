/*
 * Tests the text file readers: LoadTextFileLines reads a whole file into lines, and
 * TailTextFileLines reads from a descriptor only the last lines, cutting overlong ones. The Tail
 * helper opens a path and closes the descriptor after the call. A seeded random test ties the two
 * readers together: the tail must equal the end of the whole-file reading for any content, line
 * count and block boundary.
 */
#include "kestrix_manager/shell/TextFileLines.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

using LineList = std::vector<std::string>;

// Passes -1 on to TailTextFileLines if open fails and closes only a descriptor that opened; by
// default lines up to 1 MiB are kept whole.
kxm::TailLines Tail(const std::string& path, std::size_t maxLines, std::size_t maxLineBytes = 1 << 20) {
    int fd = open(path.c_str(), O_RDONLY);
    kxm::TailLines t = kxm::TailTextFileLines(fd, maxLines, maxLineBytes);
    if (fd >= 0)
        close(fd);
    return t;
}

TEST(LoadTextFileLines, SplitsAtLineFeedsAndHandlesCarriageReturns) {
    kxtest::TempDir dir;
    // Only LF ends a line: CR is dropped only right before LF, a final LF adds no empty line, a
    // lone CR stays, and zero bytes are ordinary content.
    const std::pair<std::string, LineList> cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\nb", {"a\r", "b"}},
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& [bytes, expected] : cases) {
        auto path = dir.write("f.txt", bytes);
        // The leftover entry shows that the list is replaced, not appended to.
        LineList lines = {"left over"};
        EXPECT_TRUE(LoadTextFileLines(path.c_str(), lines));
        EXPECT_EQ(lines, expected);
    }
}

TEST(LoadTextFileLines, MissingEmptyOrNonRegularGiveFalseAndAnEmptyList) {
    kxtest::TempDir dir;
    auto empty = dir.write("empty.txt", "");
    // A missing file, an empty file and a folder all give false.
    for (const std::string& path : {(dir / "missing.txt").string(), empty.string(), dir.str()}) {
        LineList lines = {"left over"};
        EXPECT_FALSE(LoadTextFileLines(path.c_str(), lines)) << path;
        EXPECT_TRUE(lines.empty());
    }
    LineList lines = {"x"};
    EXPECT_FALSE(LoadTextFileLines(nullptr, lines));
    EXPECT_TRUE(lines.empty());
}

// The tail read from the end must give exactly the end of the whole-file reading,
// whatever the bytes, counts and block boundaries.
TEST(TailTextFileLines, EqualsTheEndOfTheWholeFileReading) {
    kxtest::TempDir dir;
    // A fixed seed makes every run see the same contents.
    std::mt19937 rng(1234);
    // Line feed appears twice in six, so about a third of the bytes end a line.
    const char alphabet[] = {'a', 'b', '\n', '\n', '\r', ' '};
    for (int round = 0; round < 300; ++round) {
        // The first 250 rounds use short files; the last 50 go up to 199999 bytes, so the tail
        // reader crosses its read blocks.
        std::size_t length = rng() % (round < 250 ? 40 : 200000);
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i)
            bytes += alphabet[rng() % sizeof alphabet];
        auto path = dir.write("f.txt", bytes);
        LineList all;
        bool read = LoadTextFileLines(path.c_str(), all);
        for (std::size_t keep : {std::size_t(1), std::size_t(3), std::size_t(350)}) {
            kxm::TailLines t = Tail(path.string(), keep);
            ASSERT_EQ(t.read, read);
            // The last keep lines, or all of them when the file has fewer.
            LineList expected(all.end() - std::min(keep, all.size()), all.end());
            ASSERT_EQ(t.lines, expected) << "round " << round << " keep " << keep;
            ASSERT_EQ(t.truncated, all.size() > keep);
            // No random line reaches the 1 MiB default limit, so none is shortened.
            ASSERT_EQ(t.shortened, 0u);
        }
    }
}

TEST(TailTextFileLines, KeepsTheLast350LinesAndMarksTheCut) {
    kxtest::TempDir dir;
    std::string text;
    for (int i = 1; i <= 351; ++i)
        text += "line " + std::to_string(i) + "\n";
    kxm::TailLines t = Tail(dir.write("351.txt", text).string(), 350);
    ASSERT_EQ(t.lines.size(), 350u);
    EXPECT_TRUE(t.truncated);
    EXPECT_EQ(t.lines.front(), "line 2");
    EXPECT_EQ(t.lines.back(), "line 351");

    // Drops the first line, leaving exactly 350: the cap is reached but nothing is cut.
    text.erase(0, text.find('\n') + 1);
    t = Tail(dir.write("350.txt", text).string(), 350);
    EXPECT_EQ(t.lines.size(), 350u);
    EXPECT_FALSE(t.truncated);
}

TEST(TailTextFileLines, CutsOverlongLinesToTheirStart) {
    kxtest::TempDir dir;
    std::string longLine(300000, 'x');
    longLine[0] = 'S';
    // The 300000-byte line against a limit of 1000 keeps its first 1000 bytes, starting with S,
    // and the CR LF after it is still removed.
    kxm::TailLines t = Tail(dir.write("f.txt", "first\n" + longLine + "\r\nlast\n").string(), 350, 1000);
    ASSERT_EQ(t.lines.size(), 3u);
    EXPECT_EQ(t.lines[1], "S" + std::string(999, 'x'));
    EXPECT_EQ(t.shortened, 1u);
    EXPECT_EQ(t.lines[2], "last");
    // A line exactly at the limit, CR LF ended, is whole.
    t = Tail(dir.write("g.txt", std::string(1000, 'y') + "\r\n").string(), 350, 1000);
    EXPECT_EQ(t.lines, LineList{std::string(1000, 'y')});
    EXPECT_EQ(t.shortened, 0u);
}

TEST(TailTextFileLines, NothingFromBadDescriptorsOrFolders) {
    kxtest::TempDir dir;
    // A bad descriptor and a folder's descriptor both give read false.
    EXPECT_FALSE(kxm::TailTextFileLines(-1, 350, 100).read);
    int fd = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(kxm::TailTextFileLines(fd, 350, 100).read);
    close(fd);
}

} // namespace
