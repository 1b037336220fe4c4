/*
 * Tests FileHandler, which wraps a C stdio stream opened from a path and mode. When opening fails,
 * the handle stays closed and every read or write returns zero and leaves its arguments alone.
 * Open closes any current stream first and returns an errno value. Size reports the length without
 * moving the position. ReadAll fills a string or vector from the current position and returns 1 on
 * success, and the Write overloads store bytes unchanged. A fake subclass shows that ReadAll and
 * the container Writes go through the virtual primitives.
 */
#include "Util/FileHandler.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using util::FileHandler;

namespace {

// Fills the buffer with repeating letters A to Z, so any byte's position can be checked: index 10
// holds 'K'.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Members are initialised in declaration order, so dir must stay above file100, which writes its
// 100 bytes into that directory.
class FileHandlerTest : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    std::string file100 = dir.write("hundred.bin", Bytes(100)).string();
};

TEST_F(FileHandlerTest, MissingFileGivesClosedHandleThatAnswersZero) {
    FileHandler h((dir / "missing.bin").string(), "rb");
    EXPECT_FALSE(h.IsOpen());
    EXPECT_TRUE(h.IsClosed());
    EXPECT_EQ(h.GetFile(), nullptr);
    EXPECT_EQ(h.Size(), 0);
    char buf[4];
    EXPECT_EQ(h.Read(buf, 1, 4), 0u);
    std::string text = "kept";
    std::vector<char> bytes{'k'};
    EXPECT_EQ(h.ReadAll(text), 0u);
    EXPECT_EQ(h.ReadAll(bytes), 0u);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(bytes, std::vector<char>{'k'});
    EXPECT_EQ(h.Write("abc", 3), 0u);
    EXPECT_EQ(h.Write(std::string("abc")), 0u);
    h.Close();
    h.Close();
    EXPECT_TRUE(h.IsClosed());
}

// The descriptor is saved first, so after the failed Open fcntl can show that the old stream was
// closed before the new path was tried.
TEST_F(FileHandlerTest, OpenClosesFirstFileEvenWhenSecondOpenFails) {
    FileHandler h(file100, "rb");
    ASSERT_TRUE(h.IsOpen());
    int fd = fileno(h.GetFile());
    EXPECT_EQ(h.Open((dir / "missing.bin").string().c_str(), "rb"), ENOENT);
    EXPECT_TRUE(h.IsClosed());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the first stream's descriptor is gone
    EXPECT_EQ(h.Open(file100.c_str(), "rb"), 0);
    EXPECT_TRUE(h.IsOpen());
    EXPECT_NE(h.Open(nullptr, "rb"), 0);
    EXPECT_TRUE(h.IsClosed());
}

// Both the constructor and Open refuse a directory, and Open reports EISDIR; the vector keeps its
// single element.
TEST_F(FileHandlerTest, FolderDoesNotOpen) {
    FileHandler h(dir.str(), "rb");
    EXPECT_TRUE(h.IsClosed());
    EXPECT_EQ(h.Open(dir.str().c_str(), "rb"), EISDIR);
    std::vector<char> bytes{'k'};
    EXPECT_EQ(h.ReadAll(bytes), 0u);
    EXPECT_EQ(bytes.size(), 1u);
}

// Close-on-exec keeps the descriptor from being inherited by programs started with exec.
TEST_F(FileHandlerTest, StreamsAreCloseOnExec) {
    FileHandler h(file100, "rb");
    ASSERT_TRUE(h.IsOpen());
    EXPECT_TRUE(fcntl(fileno(h.GetFile()), F_GETFD) & FD_CLOEXEC);
}

// After 11 bytes have been read, 89 remain, so asking for two 5-byte elements reads both, and Read
// returns 2, a count of elements, not 10 bytes.
TEST_F(FileHandlerTest, SizeKeepsThePosition) {
    FileHandler h(file100, "rb");
    char buf[10];
    ASSERT_EQ(h.Read(buf, 1, 10), 10u);
    EXPECT_EQ(h.Size(), 100);
    ASSERT_EQ(h.Read(buf, 1, 1), 1u);
    EXPECT_EQ(buf[0], Bytes(100)[10]);
    EXPECT_EQ(h.Read(buf, 5, 2), 2u);  // counts whole elements
}

// The size, 3 GiB plus 7 bytes, does not fit in a 32-bit signed offset, so Size must use 64-bit
// offsets and still return to position 3.
TEST_F(FileHandlerTest, SizeIsRightBeyondTwoGiB) {
    // A sparse file costs no disk space.
    const std::int64_t big = (std::int64_t{3} << 30) + 7;
    std::string path = (dir / "sparse.bin").string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, big), 0);
    ::close(fd);

    FileHandler h(path, "rb");
    ASSERT_TRUE(h.IsOpen());
    char buf[3];
    ASSERT_EQ(h.Read(buf, 1, 3), 3u);
    EXPECT_EQ(h.Size(), big);
    EXPECT_EQ(ftello(h.GetFile()), 3);
}

// ReadAll replaces the content and resizes the target: "previous" becomes the 100 bytes, and the
// 500-element vector shrinks to 100.
TEST_F(FileHandlerTest, ReadAllReadsFromCurrentPosition) {
    FileHandler h(file100, "rb");
    std::string text = "previous";
    EXPECT_EQ(h.ReadAll(text), 1u);
    EXPECT_EQ(text, Bytes(100));
    // Again without seeking back: nothing left to read, the length is kept.
    EXPECT_EQ(h.ReadAll(text), 0u);
    EXPECT_EQ(text.size(), 100u);

    std::vector<char> bytes(500, 'x');
    FileHandler h2(file100, "rb");
    EXPECT_EQ(h2.ReadAll(bytes), 1u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Bytes(100));
}

// Unlike a missing file, which leaves targets untouched, an open empty file returns 0 and empties
// them.
TEST_F(FileHandlerTest, ReadAllOfEmptyFileEmptiesTarget) {
    FileHandler h(dir.write("empty.bin", "").string(), "rb");
    ASSERT_TRUE(h.IsOpen());
    std::string text = "something";
    std::vector<char> bytes{'a', 'b'};
    EXPECT_EQ(h.ReadAll(text), 0u);
    EXPECT_EQ(h.ReadAll(bytes), 0u);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(bytes.empty());
}

// The file is opened in append mode, so any byte that was wrongly written would show up after
// "abc".
TEST_F(FileHandlerTest, NullAndEmptyArgumentsTouchNothing) {
    std::string path = dir.write("untouched.bin", "abc").string();
    {
        FileHandler h(path, "ab");
        EXPECT_EQ(h.Read(nullptr, 1, 1), 0u);
        EXPECT_EQ(h.Write(nullptr, 3), 0u);
        EXPECT_EQ(h.Write("xyz", 0), 0u);
        EXPECT_EQ(h.Write(std::string()), 0u);
        EXPECT_EQ(h.Write(std::vector<char>()), 0u);
    }
    EXPECT_EQ(kxtest::TempDir::read(path), "abc");
}

// Each successful Write returns 1, not a byte count; Size already counts all 7 bytes before Close,
// and CR, LF and NUL are stored unchanged.
TEST_F(FileHandlerTest, WriteStoresExactBytes) {
    std::string path = (dir / "out.bin").string();
    FileHandler h(path, "wb");
    EXPECT_EQ(h.Write("12\r\n5", 5), 1u);
    EXPECT_EQ(h.Write(std::vector<char>{'\0', 'z'}), 1u);
    EXPECT_EQ(h.Size(), 7);
    h.Close();
    EXPECT_EQ(kxtest::TempDir::read(path), std::string("12\r\n5\0z", 7));
}

TEST_F(FileHandlerTest, TextModeDoesNoLineEndTranslation) {
    // Unlike the Windows runtime, "r" reads the bytes as they are, so ReadAll of a
    // CRLF file succeeds and keeps the carriage returns.
    FileHandler h(dir.write("crlf.txt", "a\r\nb\r\n").string(), "r");
    std::string text;
    EXPECT_EQ(h.ReadAll(text), 1u);
    EXPECT_EQ(text, "a\r\nb\r\n");
}

// A handle whose primitives are replaced: the composite operations follow them.
class FakeHandler : public FileHandler {
public:
    using FileHandler::Write;
    // An empty path opens nothing, so the overrides alone make this handle appear open and four
    // bytes long.
    FakeHandler() : FileHandler("", "rb") {}
    bool IsClosed() override { return false; }
    std::int64_t Size() override { return 4; }
    // Reports success only for one element of Size() bytes, so ReadAll returning 1 with "fake"
    // shows that it asks for the whole size as a single element.
    std::size_t Read(void* buffer, std::size_t size, std::size_t count) override {
        std::memcpy(buffer, "fake", 4);
        return size == 4 && count == 1 ? 1 : 0;
    }
    // Collects the bytes; the using-declaration keeps the string and vector overloads visible
    // beside this override.
    std::size_t Write(const char* data, std::size_t length) override {
        written.append(data, length);
        return 1;
    }
    std::string written;
};

// The string and vector overloads both reach the overridden pointer-and-length Write, appending
// "ab" and then "c".
TEST(FileHandlerVirtuals, CompositesUseThePrimitives) {
    FakeHandler h;
    std::string text;
    EXPECT_EQ(h.ReadAll(text), 1u);
    EXPECT_EQ(text, "fake");
    h.Write(std::string("ab"));
    h.Write(std::vector<char>{'c'});
    EXPECT_EQ(h.written, "abc");
}

} // namespace
