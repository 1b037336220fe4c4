#pragma once
// How much a file transformation may write. A compressed file from the device is outside
// data: a small one can expand to far more than any log holds, and a disk filled by it
// leaves the rest of the desktop failing. Two limits apply while the output is written:
// a ratio to the compressed file's size, and the free space the disk must keep.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace KXMUtil {
namespace File {

// Space of the file system that holds a folder, in bytes.
struct DiskSpace {
    uint64_t available = 0;  // what an ordinary user may still write
    uint64_t capacity = 0;
};

// Asks the file system of `folder`; nothing when it cannot tell.
using DiskSpaceProbe = std::function<std::optional<DiskSpace>(const std::string& folder)>;
std::optional<DiskSpace> QueryDiskSpace(const std::string& folder);

// Deflate cannot make more than about 1032 bytes of one, and comes near that only for
// runs of one byte or of a pattern of two to four bytes. Text of any line length stays
// below about 700:1, even a single short line repeated for hours (a 14-byte line gives
// 515:1, a 28-byte one 412:1), and datalogs measure 10 to 40:1. So 1000:1 refuses the
// fills that turn a small file into a huge one and no log.
inline constexpr uint64_t kMaxExpansionRatio = 1000;

// The most a transformation may make of a file of `inputSize` bytes.
uint64_t MaxTransformedSize(uint64_t inputSize);

// What a write must leave free on a file system of `capacity` bytes: 5% of it, where
// desktops begin to warn of a full disk, but never more than 1 GiB, so a large disk with
// room to spare is not refused.
uint64_t FreeSpaceMargin(uint64_t capacity);

// True when `length` more bytes fit in the file system of `folder` and leave its margin
// free; also true when the file system cannot tell (the write itself then fails, if
// anything does). `margin`, when given, receives the margin (0 when it cannot tell).
bool LeavesFreeSpace(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe,
                     uint64_t* margin = nullptr);

// What a plain copy of a file must leave free beyond its own size: a little, for the
// file system's own records. The margin above is for what a decompression may grow to.
inline constexpr uint64_t kPlainCopyMargin = 1u << 20;

// True when a plain file of `length` bytes fits in the file system of `folder` with
// kPlainCopyMargin to spare; also true when the file system cannot tell.
bool FitsWithPlainMargin(const std::string& folder, uint64_t length, const DiskSpaceProbe& probe);

enum class OutputStop {
    None,
    TooLarge,   // more than MaxTransformedSize of the input
    DiskSpace,  // the disk would keep less than its margin free
};

// The limits of one transformation's output, asked before each piece is written.
class OutputBound {
public:
    OutputBound(std::string folder, uint64_t inputSize, DiskSpaceProbe probe = QueryDiskSpace);

    // Whether `length` more bytes may follow the `written` ones already written.
    OutputStop check(uint64_t written, uint64_t length);

    // The margin of the output's file system at the last check (0 when it cannot tell).
    uint64_t margin() const { return margin_; }

private:
    std::string folder_;
    uint64_t maxSize_;
    DiskSpaceProbe probe_;
    uint64_t margin_ = 0;
};

} // namespace File
} // namespace KXMUtil
