#pragma once
// Reads a tar archive front to back as GNU tar 1.34 extracts it: 512-byte headers as
// POSIX (ustar, with the name prefix and pax extended headers) and GNU tar write them,
// and each entry's data. Records that describe the entry after them never arrive as
// entries of their own: a GNU long name (type 'L') or long link name (type 'K') names
// the next entry, the last of several winning (the type makes such a record, never the
// name: an entry of another type named "././@LongLink" is an entry like any other); the
// last pax extended header ('x') before an entry describes it, a global one ('g') every
// entry after it, and either one's "path" or "linkpath" wins over a long name. A volume
// label (type 'V') takes what came before it and is passed over.
// Folders, links, devices and pipes hold no data: what follows their header is read as
// headers, as GNU tar does. A header that does not check out is reported as a damaged
// entry, and reading goes on from the next good header. Every length is checked against
// what the file holds: an archive that ends inside an entry's data, or inside the rest of
// its last record, reads short and says so. A record that describes the next entry costs
// only what is kept of it, whatever size it claims.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Maps {

// The text in a header field or a long-name record: its bytes up to the last that is not
// NUL. A NUL with more text after it stays in the text ("..\0/..\0/x" is not the name
// ".."), so a name a system call would cut short is seen whole and can be refused.
std::string TarText(const std::uint8_t* bytes, std::size_t length);

struct TarEntry {
    // As stored (pax "path", else a long name, else ustar prefix + "/" + name). A header
    // field ends at its first NUL only when nothing but NULs follows; otherwise the NUL
    // stays in the name, so the caller sees what a system call would cut the name to and
    // can refuse it. Empty when a record before the entry gave it an empty name.
    std::string name;
    std::string linkName;  // pax "linkpath", else a long link name or the header's, kept the same way
    char type = '0';       // the header's type flag ('\0' is a regular file too)
    // Bytes of data after the header that belong to the entry: none for links, devices,
    // pipes and folders (but GNU's dump folders, whose data lists their files).
    std::uint64_t size = 0;
    // A long-name record gave a name longer than any path (kMaxEntryNameBytes); `name` is
    // the header's.
    bool nameTooLong = false;
    // The name in the entry's own header (prefix joined), before any record renamed it.
    std::string headerName;
    // Why what the archive says of this entry cannot be taken as it stands (a damaged
    // extended header before it, a sparse file's layout); empty when it can.
    std::string refusal;
    // No entry but a header that did not check out (its `refusal` says so); `name` is what
    // its name field holds, or the entry whose data it was read from, or empty at the
    // archive's first record. The next entry is the next good header's.
    bool damaged = false;
    bool IsDirectory() const;
};

class TarReader {
public:
    explicit TarReader(const std::string& path);
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // Moves past the rest of the current entry to the next header. False at the end of
    // the archive and when the file ends early.
    bool Next(TarEntry& entry);
    // Up to `size` bytes of the current entry's data; 0 once it is used up or when the
    // file ends early (see Truncated). Reading the last byte checks that the rest of its
    // record is there too.
    std::size_t Read(void* buffer, std::size_t size);
    // Bytes of the current entry's data not yet read.
    std::uint64_t Remaining() const { return remaining_; }

    // How far the archive has been read, and its size: for progress.
    std::uint64_t Position() const;
    std::uint64_t FileSize() const;

    // Asked now and then while reading on past a damaged stretch, which may run to the
    // end of a large file: true ends the archive there.
    void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }

    // The file ended inside a header or an entry's data.
    bool Truncated() const { return truncated_; }
    // One empty record ended the archive with more records after it, which are not read.
    bool EndedBeforeItsEnd() const { return endedEarly_; }

private:
    using Block = std::uint8_t[512];
    enum class BlockKind { Header, Damaged, End };
    // What an extended header says.
    struct Pax {
        std::string path, linkPath;
        std::uint64_t size = 0;
        bool hasPath = false, hasLinkPath = false, hasSize = false;
        bool sparse = false;    // GNU sparse-file records: the data is no plain file
        bool damaged = false;   // a record did not parse; those before it count
        bool tooLarge = false;  // larger than any real one: not read
    };
    // What the records before an entry's own header say about it.
    struct Said {
        std::string longName, longLink;
        bool hasLongName = false, longNameTooLong = false, hasLongLink = false;
        Pax pax;
        bool hasPax = false;
    };

    bool Fill();
    std::size_t ReadRaw(void* buffer, std::size_t size);
    bool Skip(std::uint64_t size);
    // Past the rest of the current entry's data and its padding.
    bool SkipRest();
    void SetData(std::uint64_t size);

    // The archive's next record, and whether it is a header that checks out.
    BlockKind ReadBlock(Block& block);
    // On past a damaged stretch to the next record that is a header, as GNU tar does.
    BlockKind SkipToNextHeader(Block& block);
    void MakeDamaged(const Block& block, TarEntry& entry);
    // The records that describe the entry after them; false when the file ends inside one.
    bool TakeExtendedHeader(const Block& block, char type, Said& said);
    bool TakeLongText(const Block& block, bool longName, Said& said);
    bool TakeVolumeLabel(const Block& block, Said& said);
    // A record's data with its padding, the current entry's data made of them.
    bool ReadPaddedRecord(std::uint64_t size, std::vector<std::uint8_t>& data);
    static void ParsePax(const std::string& data, Pax& pax);
    static void TakePaxRecord(const std::string& key, const std::string& value, Pax& pax);
    void MakeEntry(const Block& block, const Said& said, TarEntry& entry);
    // Places the entry's data: none for types that hold none, after a sparse file's map.
    bool PlaceData(const Block& block, TarEntry& entry);

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t remaining_ = 0;  // data of the current entry
    std::uint64_t padding_ = 0;    // zero bytes up to the next 512-byte record
    Pax global_;                   // the last global extended header's
    bool anyHeader_ = false;       // a header has checked out
    bool skipping_ = false;        // inside a damaged stretch
    // The entry whose declared data is read as headers (a folder's, a link's): named when
    // that data is no header.
    std::string dataReadAsHeadersOf_;
    std::function<bool()> stop_;
    bool truncated_ = false;
    bool ended_ = false;
    bool endedEarly_ = false;
};

} // namespace Maps
