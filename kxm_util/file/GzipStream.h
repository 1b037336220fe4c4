#pragma once
// The one reader of gzip data (one member or several one after another): streams from a
// file descriptor to a file descriptor through fixed buffers, so memory stays the same
// whatever the size of the file.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace KXMUtil {
namespace File {

enum class GzipOutcome {
    Complete,     // every member whole, every check passed (in lenient mode: see damaged)
    Truncated,    // the input ended inside a member, or held no member at all
    Corrupt,      // not gzip data, or a member's compressed data is broken
    ReadFailed,   // reading the input failed
    WriteFailed,  // writing the output failed (a full disk, for one)
    Stopped,      // the caller's gate refused the next piece of output
};

struct GzipResult {
    GzipOutcome outcome = GzipOutcome::Truncated;
    uint64_t written = 0;   // bytes written to the output
    unsigned members = 0;   // members decompressed to their end
    bool damaged = false;   // lenient mode: a member's CRC-32 or length did not match
    int error = 0;          // the system's error number of a failed read or write
};

// Asked before each piece of output is written: `length` more bytes after the `written`
// ones. False stops the decompression there, with nothing more written.
using OutputGate = std::function<bool(uint64_t written, size_t length)>;

// Decompresses the gzip data read from `inFd` into `outFd`. Strict mode stops at the first
// member whose CRC-32 or length does not match; lenient mode keeps that member's data,
// marks the result damaged and goes on with the next member. Whatever was decoded before
// a failure has been written.
GzipResult InflateGzip(int inFd, int outFd, bool lenient, const OutputGate& gate = {});

} // namespace File
} // namespace KXMUtil
