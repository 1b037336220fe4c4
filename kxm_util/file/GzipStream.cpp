/*
 * Decompresses a gzip file, which may hold several members one after another, from one descriptor
 * to another with zlib. Input buffers reads of up to kChunk bytes. ReadHeader parses each member's
 * header by hand, through HeaderReader, which keeps the CRC that the optional header check needs.
 * A raw inflater then decodes the deflate data, and ReadLe32 reads the trailer's CRC-32 and
 * length. InflateMembers passes each decoded piece through the caller's gate before writing it and
 * stops at the first failure, returning how far it got; InflateGzip adds the read error number.
 */
#include "kxm_util/file/GzipStream.h"

#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <unistd.h>
#include <vector>

namespace KXMUtil {
namespace File {

namespace {

// Size of the input buffer and of each output piece, so one gate call covers at most 256 KiB.
constexpr size_t kChunk = 256 * 1024;

// Gzip header flags.
constexpr int kFlagHeaderCrc = 0x02;
constexpr int kFlagExtra = 0x04;
constexpr int kFlagName = 0x08;
constexpr int kFlagComment = 0x10;
// The flag bits are the gzip format's (RFC 1952); a header with any reserved bit set is refused as
// corrupt.
constexpr int kFlagReserved = 0xE0;

class Input {
public:
    explicit Input(int fd) : fd_(fd), buffer_(kChunk) {}

    // At least one byte is buffered; false at the end of the input or on a read error.
    bool fill() {
        // Buffered bytes are served first; a new read happens only when all of them have been
        // consumed.
        if (pos_ < length_)
            return true;
        // End and failure are sticky: once a byte is missing, every later byte() returns -1 too.
        // ReadHeader relies on this when it checks only the last of several bytes.
        if (failed_ || ended_)
            return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed_ = true;
                error_ = errno;
                return false;
            }
            if (n == 0) {
                ended_ = true;
                return false;
            }
            pos_ = 0;
            length_ = static_cast<size_t>(n);
            return true;
        }
    }
    // Returns 0 to 255, or -1 when no byte can be had.
    int byte() { return fill() ? buffer_[pos_++] : -1; }
    unsigned char* data() { return buffer_.data() + pos_; }
    size_t available() const { return length_ - pos_; }
    void consume(size_t n) { pos_ += n; }
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    int fd_;
    std::vector<unsigned char> buffer_;
    size_t pos_ = 0;
    size_t length_ = 0;
    bool failed_ = false;
    bool ended_ = false;
    int error_ = 0;
};

// The error number of a failed write; 0 when every byte was written.
int WriteAll(int fd, const unsigned char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is reported as ENOSPC, so the loop cannot spin without progress.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

enum class Header { Ok, NoMore, Truncated, Corrupt, ReadFailed };

Header ShortRead(const Input& in) { return in.failed() ? Header::ReadFailed : Header::Truncated; }

// Reads header bytes and keeps their CRC-32, which the header's own check covers.
class HeaderReader {
public:
    // crc32 with Z_NULL gives zlib's initial CRC value.
    explicit HeaderReader(Input& in) : in_(in), crc_(crc32(0L, Z_NULL, 0)) {}
    int byte() {
        const int c = in_.byte();
        if (c >= 0) {
            const unsigned char b = static_cast<unsigned char>(c);
            crc_ = crc32(crc_, &b, 1);
        }
        return c;
    }
    bool skip(size_t n) {
        while (n-- > 0)
            if (byte() < 0)
                return false;
        return true;
    }
    bool skipZeroTerminated() {
        for (;;) {
            const int c = byte();
            if (c < 0)
                return false;
            if (c == 0)
                return true;
        }
    }
    uLong crc() const { return crc_; }

private:
    Input& in_;
    uLong crc_;
};

Header ReadHeader(Input& in) {
    HeaderReader h(in);
    const int id1 = h.byte();
    if (id1 < 0)
        return in.failed() ? Header::ReadFailed : Header::NoMore;
    const int id2 = h.byte();
    const int method = h.byte();
    const int flags = h.byte();
    // Because the end is sticky, a missing id2 or method also leaves flags at -1, so this one test
    // catches a header cut short after id1.
    if (flags < 0)
        return ShortRead(in);
    // The magic bytes 1F 8B, with method 8 for deflate.
    if (id1 != 0x1F || id2 != 0x8B || method != 8 || (flags & kFlagReserved))
        return Header::Corrupt;
    if (!h.skip(6))  // time, extra flags, system
        return ShortRead(in);
    if (flags & kFlagExtra) {
        const int lo = h.byte();
        const int hi = h.byte();
        // lo is -1 whenever hi is. The length is little-endian: lo 0x10 and hi 0x01 skip 272
        // bytes.
        if (hi < 0 || !h.skip(static_cast<size_t>(lo | (hi << 8))))
            return ShortRead(in);
    }
    if ((flags & kFlagName) && !h.skipZeroTerminated())
        return ShortRead(in);
    if ((flags & kFlagComment) && !h.skipZeroTerminated())
        return ShortRead(in);
    if (flags & kFlagHeaderCrc) {
        // The check holds the low 16 bits of the CRC-32 of every header byte before it; its own
        // bytes are read through in.byte() so they stay out of that CRC.
        const uLong expected = h.crc() & 0xFFFF;
        const int lo = in.byte();
        const int hi = in.byte();
        if (hi < 0)
            return ShortRead(in);
        if (static_cast<uLong>(lo | (hi << 8)) != expected)
            return Header::Corrupt;
    }
    return Header::Ok;
}

bool ReadLe32(Input& in, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = in.byte();
        if (c < 0)
            return false;
        // Little-endian: the bytes 01 02 03 04 give 0x04030201.
        value |= static_cast<uint32_t>(c) << (8 * i);
    }
    return true;
}

class RawInflater {
public:
    RawInflater() {
        // Negative window bits select raw deflate with no wrapper, since header and trailer are
        // parsed here; a failed init is reported as bad_alloc.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~RawInflater() { inflateEnd(&z_); }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
    z_stream& stream() { return z_; }

private:
    z_stream z_{};
};

GzipOutcome FromHeader(Header h) {
    switch (h) {
    case Header::ReadFailed:
        return GzipOutcome::ReadFailed;
    case Header::Corrupt:
        return GzipOutcome::Corrupt;
    // Covers Truncated; NoMore and Ok are handled before this is called.
    default:
        return GzipOutcome::Truncated;
    }
}

// One pass of the outer loop per member: header, deflate data, then trailer. result.written counts
// output across all members.
GzipResult InflateMembers(Input& in, int outFd, bool lenient, const OutputGate& gate) {
    GzipResult result;
    RawInflater inflater;
    z_stream& z = inflater.stream();
    std::vector<unsigned char> out(kChunk);

    for (;;) {
        // Only after at least one member: an input that starts with a zero byte reaches ReadHeader
        // and is refused as corrupt.
        if (result.members > 0 && in.fill() && *in.data() == 0) {
            // Zero bytes after the last member are padding (gzip itself allows them);
            // anything else there is not.
            while (in.fill()) {
                for (size_t i = 0; i < in.available(); ++i)
                    if (in.data()[i] != 0) {
                        result.outcome = GzipOutcome::Corrupt;
                        return result;
                    }
                in.consume(in.available());
            }
            // An all-zero tail is complete; a read error inside it is ReadFailed.
            result.outcome = in.failed() ? GzipOutcome::ReadFailed : GzipOutcome::Complete;
            return result;
        }
        const Header header = ReadHeader(in);
        if (header == Header::NoMore) {
            // An input without a single member is not a compressed file cut short to
            // nothing: it is nothing, and counts as cut short.
            result.outcome = result.members ? GzipOutcome::Complete : GzipOutcome::Truncated;
            return result;
        }
        if (header != Header::Ok) {
            result.outcome = FromHeader(header);
            return result;
        }

        // One inflater is reused for every member; crc and size cover this member only, for its
        // trailer.
        inflateReset(&z);
        uLong crc = crc32(0L, Z_NULL, 0);
        uint64_t size = 0;
        for (;;) {
            // The input ended, or failed, before the deflate stream did.
            if (!in.fill()) {
                result.outcome = in.failed() ? GzipOutcome::ReadFailed : GzipOutcome::Truncated;
                return result;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(in.available());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            // Bytes past the member's end stay in the buffer, so the trailer is read from them
            // next.
            const size_t consumed = in.available() - z.avail_in;
            in.consume(consumed);
            const size_t produced = out.size() - z.avail_out;
            if (produced > 0) {
                crc = crc32(crc, out.data(), static_cast<uInt>(produced));
                size += produced;
                // The gate is asked before the write, so a refused piece is never written and
                // written stays at what was already on disk.
                if (gate && !gate(result.written, produced)) {
                    result.outcome = GzipOutcome::Stopped;
                    return result;
                }
                if (const int error = WriteAll(outFd, out.data(), produced)) {
                    result.outcome = GzipOutcome::WriteFailed;
                    result.error = error;
                    return result;
                }
                result.written += produced;
            }
            // Checked after writing, so the last output of the member is not lost.
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_MEM_ERROR)
                throw std::bad_alloc();
            // No progress with input and room to spare would loop for ever.
            const bool stuck = rc == Z_BUF_ERROR && consumed == 0 && produced == 0;
            // Z_BUF_ERROR with some progress is accepted; any other code, such as a data error,
            // means corrupt data.
            if ((rc != Z_OK && rc != Z_BUF_ERROR) || stuck) {
                result.outcome = GzipOutcome::Corrupt;
                return result;
            }
        }

        uint32_t storedCrc = 0;
        uint32_t storedSize = 0;
        if (!ReadLe32(in, storedCrc) || !ReadLe32(in, storedSize)) {
            result.outcome = in.failed() ? GzipOutcome::ReadFailed : GzipOutcome::Truncated;
            return result;
        }
        // The stored length is the size modulo 2^32, hence the cast: a 5368709120-byte member
        // compares as 1073741824.
        if (storedCrc != static_cast<uint32_t>(crc) || storedSize != static_cast<uint32_t>(size)) {
            // The lenient pass keeps the output already written, marks the result damaged and goes
            // on with the next member.
            if (!lenient) {
                result.outcome = GzipOutcome::Corrupt;
                return result;
            }
            result.damaged = true;
        }
        // A member counts only once its trailer has been read.
        ++result.members;
    }
}

} // namespace

GzipResult InflateGzip(int inFd, int outFd, bool lenient, const OutputGate& gate) {
    Input in(inFd);
    GzipResult result = InflateMembers(in, outFd, lenient, gate);
    // Only a read failure takes the input's error here; write errors already carry their own
    // number.
    if (result.outcome == GzipOutcome::ReadFailed)
        result.error = in.error();
    return result;
}

} // namespace File
} // namespace KXMUtil
