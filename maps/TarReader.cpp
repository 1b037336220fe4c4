#include "maps/TarReader.h"

#include "maps/PackEntryName.h"
#include "pkg/B8x8E7r.h"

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

// How often a read past a damaged stretch asks whether to stop: every MiB.
constexpr std::uint64_t kBlocksBetweenStops = 2048;

bool IsBlank(std::uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsOctalDigit(std::uint8_t c) {
    return c >= '0' && c <= '7';
}

// A number field as GNU tar reads it: after one leading NUL and any blanks, octal digits
// up to the first NUL or blank (what follows that is not looked at), GNU's base-256 form,
// or the base-64 form (a sign, then digits) that early GNU tar 1.13 releases wrote and
// GNU tar still reads; nothing but NULs is zero.
bool ParseNumber(const std::uint8_t* field, std::size_t length, bool octalOnly, std::uint64_t& out) {
    std::size_t i = field[0] == 0 ? 1 : 0;
    while (i < length && IsBlank(field[i]))
        ++i;
    if (i == length)
        return false;
    std::uint64_t v = 0;
    if (IsOctalDigit(field[i])) {
        for (; i < length && IsOctalDigit(field[i]); ++i) {
            if (v >> 60)
                return false;
            v = v * 8 + (field[i] - '0');
        }
    } else if (!octalOnly && (field[i] == '+' || field[i] == '-')) {
        const bool negative = field[i++] == '-';
        for (int digit = 0; i < length && (digit = pkg::Base64Value(field[i])) >= 0; ++i) {
            if (v >> 58)
                return false;
            v = (v << 6) | static_cast<std::uint64_t>(digit);
        }
        if (negative && v != 0)
            return false;  // no size is below zero
    } else if (!octalOnly && field[i] == 0x80) {
        for (++i; i < length; ++i) {
            if (v >> 55)
                return false;
            v = (v << 8) | field[i];
        }
    }
    if (i < length && field[i] != 0 && !IsBlank(field[i]))
        return false;
    if (v >> 63)
        return false;
    out = v;
    return true;
}

bool ChecksumMatches(const std::uint8_t (&block)[512]) {
    std::uint64_t stored = 0;
    if (!ParseNumber(block + 148, 8, true, stored))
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

bool IsZeroBlock(const std::uint8_t (&block)[512]) {
    return std::all_of(block, block + kRecord, [](std::uint8_t b) { return b == 0; });
}

// The declared size; a hard link's is not read (GNU tar takes it as none).
bool HeaderSize(const std::uint8_t (&block)[512], std::uint64_t& size) {
    size = 0;
    return block[156] == '1' || ParseNumber(block + 124, 12, false, size);
}

bool IsRegularType(char type) {
    return type == '0' || type == '\0' || type == '7';
}

// The name field, joined to the prefix in a POSIX header ("ustar" and a NUL, whatever
// the version); GNU headers keep times where the prefix would be, and so do star's,
// after a shorter prefix.
std::string HeaderName(const std::uint8_t (&block)[512]) {
    std::string name = TarText(block, 100);
    if (std::memcmp(block + 257, "ustar\0", 6) != 0 || block[345] == 0)
        return name;
    const bool star = block[345 + 130] == 0 && IsOctalDigit(block[476]) && block[487] == ' ' &&
                      IsOctalDigit(block[488]) && block[499] == ' ';
    return TarText(block + 345, star ? 130 : 155) + "/" + name;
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
    // The data is whole only with the rest of its last record: GNU tar reads records
    // whole, and an archive cut after the data is cut inside the entry.
    if (remaining_ == 0 && padding_ > 0 && !truncated_) {
        if (!Skip(padding_))
            truncated_ = true;
        padding_ = 0;
    }
    return got;
}


bool TarEntry::IsDirectory() const {
    return type == '5' || type == 'D' || (IsRegularType(type) && !name.empty() && name.back() == '/');
}

void TarReader::SetData(std::uint64_t size) {
    remaining_ = size;
    padding_ = (kRecord - size % kRecord) % kRecord;
}

bool TarReader::SkipRest() {
    if (!Skip(remaining_ + padding_)) {
        truncated_ = true;
        return false;
    }
    SetData(0);
    return true;
}

TarReader::BlockKind TarReader::ReadBlock(Block& block) {
    const std::size_t got = ReadRaw(block, kRecord);
    if (got != kRecord) {
        // Within a damaged stretch the file may end anywhere; it was said to be damaged.
        if (got != 0 && !skipping_)
            truncated_ = true;
        return BlockKind::End;
    }
    if (IsZeroBlock(block)) {
        // One empty record ends the archive as two do; anything after it is not read.
        Block next;
        endedEarly_ = ReadRaw(next, kRecord) == kRecord && !IsZeroBlock(next);
        return BlockKind::End;
    }
    std::uint64_t size = 0;
    return ChecksumMatches(block) && HeaderSize(block, size) ? BlockKind::Header : BlockKind::Damaged;
}

TarReader::BlockKind TarReader::SkipToNextHeader(Block& block) {
    for (std::uint64_t blocks = 1;; ++blocks) {
        const BlockKind kind = ReadBlock(block);
        if (kind != BlockKind::Damaged)
            return kind;
        if (blocks % kBlocksBetweenStops == 0 && stop_ && stop_())
            return BlockKind::End;
    }
}

void TarReader::MakeDamaged(const Block& block, TarEntry& entry) {
    entry = TarEntry();
    entry.damaged = true;
    entry.type = static_cast<char>(block[156]);
    if (!dataReadAsHeadersOf_.empty()) {
        entry.name = dataReadAsHeadersOf_;
        entry.refusal = "the data after it is left out: folders and links hold none";
    } else {
        if (anyHeader_)
            entry.name = TarText(block, 100);
        entry.refusal = "damaged archive header";
    }
    skipping_ = true;
}

// One record's key and value. A value that does not parse is passed over, the other
// records counting, as GNU tar does: a "size" that is no number leaves the header's.
void TarReader::TakePaxRecord(const std::string& key, const std::string& value, Pax& pax) {
    if (key.compare(0, 11, "GNU.sparse.") == 0) {
        pax.sparse = true;
    } else if (key == "path") {
        pax.path = value;
        pax.hasPath = true;
    } else if (key == "linkpath") {
        pax.linkPath = value;
        pax.hasLinkPath = true;
    } else if (key == "size") {
        if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(value) >> 63)
            return;
        pax.size = std::stoull(value);
        pax.hasSize = true;
    }
}

// "<length> <key>=<value>\n" records, the length counting the whole record, as GNU tar
// reads them: they end at a NUL where a record would start, and one whose length, blank,
// "=" or line end is missing ends them, those before it counting.
void TarReader::ParsePax(const std::string& data, Pax& pax) {
    std::size_t at = 0;
    while (at < data.size() && data[at] != '\0') {
        std::size_t length = 0;
        std::size_t p = at;
        while (p < data.size() && data[p] >= '0' && data[p] <= '9' && length <= data.size())
            length = length * 10 + static_cast<std::size_t>(data[p++] - '0');
        const std::size_t digitsEnd = p;
        while (p < data.size() && (data[p] == ' ' || data[p] == '\t'))
            ++p;
        if (digitsEnd == at || p == digitsEnd || length > data.size() - at || at + length <= p) {
            pax.damaged = true;
            return;
        }
        const std::string record = data.substr(p, at + length - p);
        at += length;
        const std::size_t eq = record.find('=');
        if (eq == std::string::npos || record.back() != '\n') {
            pax.damaged = true;
            return;
        }
        TakePaxRecord(record.substr(0, eq), record.substr(eq + 1, record.size() - eq - 2), pax);
    }
}

bool TarReader::ReadPaddedRecord(std::uint64_t size, std::vector<std::uint8_t>& data) {
    SetData(size);
    data.resize(static_cast<std::size_t>(size + padding_));
    remaining_ += padding_;
    padding_ = 0;
    return Read(data.data(), data.size()) == data.size();
}

bool TarReader::TakeExtendedHeader(const Block& block, char type, Said& said) {
    std::uint64_t size = 0;
    HeaderSize(block, size);
    Pax pax;
    if (size > kMaxPaxBytes) {
        pax.tooLarge = true;
        SetData(size);
    } else {
        std::vector<std::uint8_t> data;
        if (!ReadPaddedRecord(size, data))
            return false;
        ParsePax(std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)), pax);
    }
    // A global header holds until the next one; of per-entry headers, the last counts.
    if (type == 'g') {
        global_ = pax;
    } else {
        said.pax = pax;
        said.hasPax = true;
    }
    return SkipRest();
}

bool TarReader::TakeLongText(const Block& block, bool longName, Said& said) {
    std::uint64_t size = 0;
    HeaderSize(block, size);
    // GNU tar reads the text on into the record's padding, up to a NUL. A NUL within the
    // declared size with more text after it stays in the text (see TarText), so that a
    // name a system call would cut short is seen whole and refused. Only the bytes a name
    // can use are kept, whatever the record claims.
    SetData(size);
    remaining_ += padding_;
    padding_ = 0;
    constexpr std::uint64_t kNone = ~std::uint64_t(0);
    const std::uint64_t keep = kMaxEntryNameBytes + 1;
    std::string kept;
    std::uint64_t at = 0, firstNul = kNone, textEnd = 0;  // textEnd: past the last non-NUL within the size
    Block chunk;
    for (std::uint64_t blocks = 1; remaining_ > 0; ++blocks) {
        const bool cut = firstNul < size ? textEnd >= keep : firstNul == kNone && at >= keep;
        if (cut || (firstNul != kNone && at >= size))
            break;  // the text's length is known: the rest cannot change it
        const std::size_t got = Read(chunk, static_cast<std::size_t>(std::min<std::uint64_t>(kRecord, remaining_)));
        if (got == 0)
            return false;
        for (std::size_t i = 0; i < got; ++i, ++at) {
            if (chunk[i] == 0) {
                if (firstNul == kNone)
                    firstNul = at;
            } else if (at < size) {
                textEnd = at + 1;
            }
        }
        kept.append(reinterpret_cast<const char*>(chunk), std::min<std::size_t>(got, keep - kept.size()));
        if (blocks % kBlocksBetweenStops == 0 && stop_ && stop_()) {
            ended_ = true;
            return false;
        }
    }
    const std::uint64_t length = firstNul < size ? textEnd : std::min(firstNul, at);
    const bool tooLong = length > kMaxEntryNameBytes;
    const std::string text = tooLong ? std::string() : kept.substr(0, static_cast<std::size_t>(length));
    if (longName) {
        said.longName = text;
        said.hasLongName = true;
        said.longNameTooLong = tooLong;
    } else if (!tooLong) {
        said.longLink = text;
        said.hasLongLink = true;
    }
    return SkipRest();
}

bool TarReader::TakeVolumeLabel(const Block& block, Said& said) {
    // The label takes what came before it, as the header it followed; it is no entry.
    said = Said();
    std::uint64_t size = 0;
    HeaderSize(block, size);
    SetData(size);
    return SkipRest();
}

void TarReader::MakeEntry(const Block& block, const Said& said, TarEntry& entry) {
    entry = TarEntry();
    entry.type = static_cast<char>(block[156]);
    entry.headerName = HeaderName(block);
    entry.name = entry.headerName;
    entry.linkName = TarText(block + 157, 100);
    HeaderSize(block, entry.size);
    if (said.hasLongName && !said.longNameTooLong)
        entry.name = said.longName;
    entry.nameTooLong = said.hasLongName && said.longNameTooLong;
    if (said.hasLongLink)
        entry.linkName = said.longLink;
    // The global header's records first, then the entry's own.
    for (const Pax* pax : {static_cast<const Pax*>(&global_), said.hasPax ? &said.pax : nullptr}) {
        if (!pax)
            continue;
        if (pax->hasPath) {
            entry.name = pax->path;
            entry.nameTooLong = false;
        }
        if (pax->hasLinkPath)
            entry.linkName = pax->linkPath;
        if (pax->hasSize)
            entry.size = pax->size;
    }
    if (said.hasPax && (said.pax.damaged || said.pax.tooLarge))
        entry.refusal = said.pax.tooLarge ? "its extended header is too large" : "its extended header is damaged";
    else if (global_.damaged || global_.tooLarge)
        entry.refusal = "the archive's global extended header is damaged";
    else if (entry.type == 'S' || global_.sparse || (said.hasPax && said.pax.sparse))
        entry.refusal = "sparse files are not unpacked";
}

bool TarReader::PlaceData(const Block& block, TarEntry& entry) {
    const char type = entry.type;
    // GNU tar reads no data for these: what follows their header is the next header.
    const bool holdsNone = (type >= '1' && type <= '6') || (IsRegularType(type) && entry.IsDirectory());
    if (holdsNone) {
        if (entry.size > 0)
            dataReadAsHeadersOf_ = entry.name.empty() ? entry.headerName : entry.name;
        entry.size = 0;
    }
    if (type == 'S') {
        // An old GNU sparse file's map goes on in records of its own before the data.
        bool more = block[482] != 0;
        while (more) {
            Block extension;
            if (ReadRaw(extension, kRecord) != kRecord) {
                truncated_ = true;
                return false;
            }
            more = extension[504] != 0;
        }
    }
    SetData(entry.size);
    return true;
}

bool TarReader::Next(TarEntry& entry) {
    if (fd_ < 0 || truncated_ || ended_ || !SkipRest())
        return false;
    Said said;
    Block block;
    for (;;) {
        const BlockKind kind = skipping_ ? SkipToNextHeader(block) : ReadBlock(block);
        if (kind == BlockKind::End) {
            ended_ = true;
            return false;
        }
        if (kind == BlockKind::Damaged) {
            // What came before it described the damaged header, as GNU tar takes it.
            MakeDamaged(block, entry);
            dataReadAsHeadersOf_.clear();
            return true;
        }
        skipping_ = false;
        anyHeader_ = true;
        dataReadAsHeadersOf_.clear();
        const char type = static_cast<char>(block[156]);
        bool described = false;
        if (type == 'x' || type == 'X' || type == 'g')
            described = TakeExtendedHeader(block, type, said);
        else if (type == 'K' || type == 'L')
            described = TakeLongText(block, type != 'K', said);
        else if (type == 'V')
            described = TakeVolumeLabel(block, said);
        else
            break;
        if (!described)
            return false;
    }
    MakeEntry(block, said, entry);
    return PlaceData(block, entry);
}

} // namespace Maps
