#pragma once
// Reads a tar archive front to back: 512-byte headers as POSIX (ustar, with the name
// prefix and pax extended headers) and GNU tar write them, and each entry's data.
// Records that describe the entry after them are read as GNU tar reads them and never
// arrive as entries of their own: a GNU long name (type 'L', or any record named
// "././@LongLink" but a long link) or long link name (type 'K') names the next entry,
// the last of several winning and a pax "path" or "linkpath" winning over both; a
// volume label (type 'V') is passed over. Every length is checked against what the
// file holds: an archive that ends inside an entry's data reads short and says so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Maps {

// The text in a header field or a long-name record: its bytes up to the last that is not
// NUL. A NUL with more text after it stays in the text ("..\0/..\0/x" is not the name
// ".."), so a name a system call would cut short is seen whole and can be refused.
std::string TarText(const std::uint8_t* bytes, std::size_t length);

struct TarEntry {
    // As stored (pax "path", else ustar prefix + "/" + name). A header field ends at its
    // first NUL only when nothing but NULs follows; otherwise the NUL stays in the name,
    // so the caller sees what a system call would cut the name to and can refuse it.
    std::string name;
    std::string linkName;  // pax "linkpath", else the header's link name, kept the same way
    char type = '0';       // the header's type flag ('\0' is a regular file too)
    std::uint64_t size = 0;  // declared data size
    // A long-name record gave a name longer than any path; `name` is the header's.
    bool nameTooLong = false;
    bool IsDirectory() const { return type == '5' || (!name.empty() && name.back() == '/'); }
};

class TarReader {
public:
    explicit TarReader(const std::string& path);
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // Moves past the rest of the current entry to the next header. False at the end of
    // the archive, on a damaged header (see Damaged) and when the file ends early.
    bool Next(TarEntry& entry);
    // Up to `size` bytes of the current entry's data; 0 once it is used up or when the
    // file ends early (see Truncated).
    std::size_t Read(void* buffer, std::size_t size);
    // Bytes of the current entry's data not yet read.
    std::uint64_t Remaining() const { return remaining_; }

    // How far the archive has been read, and its size: for progress.
    std::uint64_t Position() const;
    std::uint64_t FileSize() const;

    // The file ended inside a header or an entry's data.
    bool Truncated() const { return truncated_; }
    // A header did not check out (checksum, size field, extended header).
    bool Damaged() const { return damaged_; }

private:
    bool Fill();
    std::size_t ReadRaw(void* buffer, std::size_t size);
    bool Skip(std::uint64_t size);
    // Past the rest of the current entry's data and its padding.
    bool SkipRest();
    bool ReadHeader(std::uint8_t (&block)[512]);
    bool ReadPax(std::uint64_t size, std::string& path, std::string& linkPath, std::uint64_t& newSize,
                 bool& hasSize);
    bool ReadLongText(std::uint64_t size, std::string& text);

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t remaining_ = 0;  // data of the current entry
    std::uint64_t padding_ = 0;    // zero bytes up to the next 512-byte record
    bool truncated_ = false;
    bool damaged_ = false;
};

} // namespace Maps
