#include "maps/TarReader.h"

#include "maps/PackEntryName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Maps {
namespace {

constexpr std::size_t kRecord = 512;
constexpr std::size_t kBufferBytes = 64 * 1024;
// Extended headers carry a few short records; anything larger is not one.
constexpr std::uint64_t kMaxPaxBytes = 1u << 20;
// A long-name record holds a path and the NULs after it; a larger one is read past.
constexpr std::uint64_t kMaxLongTextBytes = 64 * 1024;

// An octal field (spaces and zeros around it allowed) or GNU's base-256 form.
bool ParseNumber(const std::uint8_t* field, std::size_t length, std::uint64_t& out) {
    if (field[0] & 0x80) {
        if (field[0] != 0x80)  // negative or beyond 63 bits
            return false;
        std::uint64_t v = 0;
        for (std::size_t i = 1; i < length; ++i) {
            if (v >> 55)
                return false;
            v = (v << 8) | field[i];
        }
        out = v;
        return true;
    }
    std::size_t i = 0;
    while (i < length && field[i] == ' ')
        ++i;
    std::uint64_t v = 0;
    bool any = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (v >> 60)
            return false;
        v = v * 8 + (field[i] - '0');
        any = true;
    }
    for (; i < length; ++i)
        if (field[i] != ' ' && field[i] != 0)
            return false;
    out = v;
    return any;
}

bool ChecksumMatches(const std::uint8_t (&block)[512]) {
    std::uint64_t stored = 0;
    if (!ParseNumber(block + 148, 8, stored))
        return false;
    std::uint64_t sum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kRecord; ++i) {
        const std::uint8_t b = (i >= 148 && i < 156) ? ' ' : block[i];
        sum += b;
        signedSum += static_cast<std::int8_t>(b);
    }
    return stored == sum || static_cast<std::int64_t>(stored) == signedSum;
}

} // namespace

std::string TarText(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0 && bytes[length - 1] == 0)
        --length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

TarReader::TarReader(const std::string& path) : buffer_(kBufferBytes) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TarReader::~TarReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint64_t TarReader::Position() const {
    const off_t here = fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_CUR);
    return here < 0 ? 0 : static_cast<std::uint64_t>(here) - (end_ - begin_);
}

std::uint64_t TarReader::FileSize() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool TarReader::Fill() {
    begin_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
}

std::size_t TarReader::ReadRaw(void* buffer, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (begin_ == end_) {
            // Large reads go straight to the caller.
            if (size - done >= buffer_.size()) {
                const ssize_t n = ::read(fd_, out + done, size - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (!Fill())
                break;
        }
        const std::size_t take = std::min(size - done, end_ - begin_);
        std::memcpy(out + done, buffer_.data() + begin_, take);
        begin_ += take;
        done += take;
    }
    return done;
}

bool TarReader::Skip(std::uint64_t size) {
    const std::uint64_t buffered = std::min<std::uint64_t>(size, end_ - begin_);
    begin_ += buffered;
    size -= buffered;
    if (size == 0)
        return true;
    // Past the buffer: seek, but never beyond the end of the file.
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    const off_t last = ::lseek(fd_, 0, SEEK_END);
    if (here < 0 || last < 0)
        return false;
    if (static_cast<std::uint64_t>(last - here) < size) {
        ::lseek(fd_, last, SEEK_SET);
        return false;
    }
    return ::lseek(fd_, here + static_cast<off_t>(size), SEEK_SET) >= 0;
}

std::size_t TarReader::Read(void* buffer, std::size_t size) {
    if (fd_ < 0 || remaining_ == 0 || size == 0)
        return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    const std::size_t got = ReadRaw(buffer, want);
    remaining_ -= got;
    if (got < want)
        truncated_ = true;
    return got;
}

bool TarReader::ReadHeader(std::uint8_t (&block)[512]) {
    const std::size_t got = ReadRaw(block, kRecord);
    if (got != kRecord) {
        if (got != 0)
            truncated_ = true;
        return false;
    }
    return true;
}

bool TarReader::ReadPax(std::uint64_t size, std::string& path, std::string& linkPath, std::uint64_t& newSize,
                        bool& hasSize) {
    if (size > kMaxPaxBytes) {
        damaged_ = true;
        return false;
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    if (Read(data.data(), data.size()) != data.size())
        return false;
    std::size_t at = 0;
    while (at < data.size()) {
        // "<length> <key>=<value>\n", the length counting the whole record.
        std::size_t length = 0;
        std::size_t p = at;
        while (p < data.size() && data[p] >= '0' && data[p] <= '9' && length < data.size())
            length = length * 10 + static_cast<std::size_t>(data[p++] - '0');
        if (p >= data.size() || data[p] != ' ' || length == 0 || length > data.size() - at) {
            damaged_ = true;
            return false;
        }
        const std::string record = data.substr(p + 1, at + length - (p + 1));
        at += length;
        if (record.empty() || record.back() != '\n') {
            damaged_ = true;
            return false;
        }
        const std::size_t eq = record.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = record.substr(0, eq);
        const std::string value = record.substr(eq + 1, record.size() - eq - 2);
        if (key == "path") {
            path = value;
        } else if (key == "linkpath") {
            linkPath = value;
        } else if (key == "size") {
            std::uint64_t v = 0;
            if (value.empty() || value.size() > 19 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                damaged_ = true;
                return false;
            }
            for (char c : value)
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            newSize = v;
            hasSize = true;
        }
    }
    return true;
}

bool TarReader::SkipRest() {
    if (!Skip(remaining_ + padding_)) {
        truncated_ = true;
        return false;
    }
    remaining_ = 0;
    padding_ = 0;
    return true;
}

bool TarReader::ReadLongText(std::uint64_t size, std::string& text) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (Read(data.data(), data.size()) != data.size())
        return false;
    text = TarText(data.data(), data.size());
    return true;
}

bool TarReader::Next(TarEntry& entry) {
    if (fd_ < 0 || damaged_ || truncated_)
        return false;
    if (!SkipRest())
        return false;

    // What the records before the entry's own header say about it.
    struct {
        std::string paxPath, paxLinkPath, longName, longLink;
        std::uint64_t paxSize = 0;
        bool hasPaxPath = false, hasPaxLinkPath = false, hasPaxSize = false;
        bool hasLongName = false, longNameTooLong = false, hasLongLink = false;
    } said;
    for (;;) {
        std::uint8_t block[512];
        if (!ReadHeader(block))
            return false;
        if (std::all_of(block, block + kRecord, [](std::uint8_t b) { return b == 0; }))
            return false;  // end-of-archive record
        std::uint64_t size = 0;
        if (!ChecksumMatches(block) || !ParseNumber(block + 124, 12, size)) {
            damaged_ = true;
            return false;
        }
        const char type = static_cast<char>(block[156]);
        remaining_ = size;
        padding_ = (kRecord - size % kRecord) % kRecord;

        if (type == 'x' || type == 'g') {
            std::string path, linkPath;
            std::uint64_t newSize = 0;
            bool hasSize = false;
            if (!ReadPax(size, path, linkPath, newSize, hasSize))
                return false;
            // Global records describe the whole archive; only per-file ones rename.
            if (type == 'x') {
                if (!path.empty()) {
                    said.paxPath = path;
                    said.hasPaxPath = true;
                }
                if (!linkPath.empty()) {
                    said.paxLinkPath = linkPath;
                    said.hasPaxLinkPath = true;
                }
                if (hasSize) {
                    said.paxSize = newSize;
                    said.hasPaxSize = true;
                }
            }
            if (!SkipRest())
                return false;
            continue;
        }

        const bool longLinkRecord = type == 'K';
        const bool longNameRecord = type == 'L' || (!longLinkRecord && IsLongLinkRecord(TarText(block, 100)));
        if (longNameRecord || longLinkRecord) {
            // An empty record names nothing; the next entry keeps its own name.
            if (size > 0) {
                std::string text;
                const bool fits = size <= kMaxLongTextBytes;
                if (fits && !ReadLongText(size, text))
                    return false;
                if (longNameRecord) {
                    said.longName = text;
                    said.hasLongName = true;
                    said.longNameTooLong = !fits || text.size() > kMaxEntryNameBytes;
                } else if (fits) {
                    said.longLink = text;
                    said.hasLongLink = true;
                }
            }
            if (!SkipRest())
                return false;
            continue;
        }
        if (type == 'V') {
            // A volume label names the archive, not an entry; what came before it was its own.
            if (!SkipRest())
                return false;
            said = decltype(said)();
            continue;
        }

        entry = TarEntry();
        entry.type = type;
        entry.name = TarText(block, 100);
        entry.linkName = TarText(block + 157, 100);
        // The prefix field exists in POSIX headers only; GNU headers keep times there.
        if (std::memcmp(block + 257, "ustar\0" "00", 8) == 0) {
            const std::string prefix = TarText(block + 345, 155);
            if (!prefix.empty())
                entry.name = prefix + "/" + entry.name;
        }
        if (said.hasLongName && !said.longNameTooLong)
            entry.name = said.longName;
        if (said.hasLongLink)
            entry.linkName = said.longLink;
        entry.nameTooLong = said.hasLongName && said.longNameTooLong;
        if (said.hasPaxPath) {
            entry.name = said.paxPath;
            entry.nameTooLong = false;
        }
        if (said.hasPaxLinkPath)
            entry.linkName = said.paxLinkPath;
        if (said.hasPaxSize) {
            remaining_ = said.paxSize;
            padding_ = (kRecord - said.paxSize % kRecord) % kRecord;
        }
        entry.size = remaining_;
        return true;
    }
}

} // namespace Maps
