#include "kestrix_manager/shell/TextFileLines.h"

#include "Util/FileHandler.h"
#include "Util/StringUtil/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool LoadTextFileLines(const char* path, std::vector<std::string>& lines) {
    lines.clear();
    if (!path)
        return false;
    // Binary mode: the line endings are handled below, the same on every platform.
    util::FileHandler file(path, "rb");
    if (!file.IsOpen())
        return false;
    struct stat st {};
    // Only regular files: a directory or a device would report a size that is not
    // a number of bytes to read.
    if (fstat(fileno(file.GetFile()), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::int64_t size = file.Size();
    if (size <= 0)
        return false;
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = file.Read(text.data(), 1, text.size());
    if (got == 0)
        return false;
    text.resize(got);
    StringUtil::ReplaceAll(text, "\r\n", "\n");
    StringUtil::MultiSplit(lines, text, "\n", true);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return true;
}

namespace kxm {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Reads exactly length bytes at offset (fewer only at the file's end); -1 on error.
long long ReadAt(int fd, char* buffer, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

// Collects lines, keeping at most limit bytes of each.
struct LineBuilder {
    std::size_t limit;
    TailLines& out;
    std::string current;
    std::size_t total = 0;
    char last = 0;

    void Add(const char* data, std::size_t length) {
        if (current.size() < limit)
            current.append(data, std::min(length, limit - current.size()));
        total += length;
        if (length)
            last = data[length - 1];
    }
    // atFeed: the line ended at a line feed, which takes a carriage return before it.
    void End(bool atFeed) {
        std::size_t length = total - (atFeed && last == '\r' ? 1 : 0);
        if (length > limit)
            ++out.shortened;
        if (current.size() > length)
            current.resize(length);
        out.lines.push_back(std::move(current));
        current.clear();
        total = 0;
        last = 0;
    }
};

} // namespace

TailLines TailTextFileLines(int fd, std::size_t maxLines, std::size_t maxLineBytes) {
    TailLines result;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return result;
    std::vector<char> block(kBlock);
    off_t size = st.st_size;

    // The text ends before a final line feed.
    char lastByte = 0;
    if (ReadAt(fd, &lastByte, 1, size - 1) != 1)
        return result;
    off_t end = lastByte == '\n' ? size - 1 : size;

    // Backwards from the end: the kept lines start after the maxLines-th line feed.
    off_t start = 0;
    if (maxLines == 0) {
        start = end;
        result.truncated = true;
    } else {
        std::size_t feeds = 0;
        off_t pos = end;
        bool found = false;
        while (pos > 0 && !found) {
            std::size_t length = static_cast<std::size_t>(std::min<off_t>(pos, kBlock));
            off_t at = pos - static_cast<off_t>(length);
            if (ReadAt(fd, block.data(), length, at) != static_cast<long long>(length))
                return TailLines{};
            for (std::size_t i = length; i-- > 0;) {
                if (block[i] == '\n' && ++feeds == maxLines) {
                    start = at + static_cast<off_t>(i) + 1;
                    result.truncated = true;
                    found = true;
                    break;
                }
            }
            pos = at;
        }
    }
    result.read = true;
    if (maxLines == 0)
        return result;

    // Forwards from there: split at line feeds.
    LineBuilder builder{maxLineBytes, result, {}, 0, 0};
    for (off_t pos = start; pos < end;) {
        std::size_t length = static_cast<std::size_t>(std::min<off_t>(end - pos, kBlock));
        long long got = ReadAt(fd, block.data(), length, pos);
        if (got <= 0)
            return TailLines{};  // the file shrank or failed under us
        const char* data = block.data();
        std::size_t n = static_cast<std::size_t>(got);
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                builder.Add(data + from, i - from);
                builder.End(true);
                from = i + 1;
            }
        }
        builder.Add(data + from, n - from);
        pos += static_cast<off_t>(n);
    }
    // The last line ends at the file's final line feed, if there is one.
    builder.End(lastByte == '\n');
    return result;
}

} // namespace kxm
