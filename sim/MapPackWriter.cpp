/*
 * Builds a tar archive in memory and appends everything to out_: a 512-byte header record for each
 * entry, then the entry's data padded to a whole record. File, Directory, Ustar and Pax all go
 * through the private Header, which fills the fixed-position fields and the checksum. Entry puts a
 * GNU long-name record before any name over 99 bytes. Pax writes an extended-header record that
 * applies to the entry added after it. Finish returns a copy with the two zero end records added,
 * so more entries can still be appended to out_.
 */
#include "sim/MapPackWriter.h"

#include <cstdio>
#include <cstring>

namespace sim {
namespace {

constexpr size_t kRecord = 512;

// Writes length-1 zero-padded octal digits, and snprintf ends the field with a NUL. For example,
// 0644 in an 8-byte field becomes "0000644" followed by a NUL.
void Octal(char* field, size_t length, std::uint64_t value) {
    std::snprintf(field, length, "%0*llo", int(length - 1), static_cast<unsigned long long>(value));
}

void Pad(std::string& out) {
    // Appends zeros up to the next multiple of 512; the outer modulo makes this zero when out_ is
    // already aligned. For example, a 700-byte out_ gets 324 zeros and grows to 1024.
    out.append((kRecord - out.size() % kRecord) % kRecord, '\0');
}

} // namespace

void MapPackWriter::Header(const std::string& name, char type, std::uint64_t size, const std::string& link,
                           const std::string* prefix) {
    // Zero-initialised, so unused fields and the unused tail of the name and link are NUL.
    char h[kRecord] = {};
    // Names are cut to 100 bytes, and a name of exactly 100 bytes has no NUL after it.
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    // Directories ('5') get mode 0755 and every other type gets 0644. Owner and group are 1000 and
    // the time is fixed, so the same calls always give the same bytes.
    Octal(h + 100, 8, type == '5' ? 0755 : 0644);
    Octal(h + 108, 8, 1000);
    Octal(h + 116, 8, 1000);
    Octal(h + 124, 12, size);
    Octal(h + 136, 12, 1700000000);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
    if (prefix) {
        std::memcpy(h + 257, "ustar\0" "00", 8);  // POSIX magic and version
        std::memcpy(h + 345, prefix->data(), std::min<size_t>(prefix->size(), 155));
    } else {
        std::memcpy(h + 257, "ustar  ", 8);  // GNU magic and version
    }
    std::memcpy(h + 265, "user", 4);
    std::memcpy(h + 297, "user", 4);
    // The checksum is taken with its own 8-byte field filled with blanks. It is then written as
    // six octal digits and snprintf's NUL, and byte 155 is set to a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < kRecord; ++i)
        sum += static_cast<unsigned char>(h[i]);
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out_.append(h, kRecord);
}

MapPackWriter& MapPackWriter::LongName(const std::string& name, std::int64_t declaredSize, char type) {
    // The trailing NUL is part of the data and is counted in the size.
    const std::string data = name + '\0';
    // A negative declared size means the real size of the text, NUL included.
    Header("././@LongLink", type, declaredSize < 0 ? data.size() : std::uint64_t(declaredSize), "");
    out_ += data;
    Pad(out_);
    return *this;
}

MapPackWriter& MapPackWriter::Entry(const std::string& name, char type, const std::string& data,
                                    const std::string& linkTarget, std::int64_t declaredSize) {
    // The long-name record comes first, but the header below still carries the name cut to 100
    // bytes.
    if (name.size() > 99)
        LongName(name);
    // Padding follows the data actually written, not the declared size, so a size that differs
    // shifts where a reader looks for the next header.
    Header(name, type, declaredSize < 0 ? data.size() : std::uint64_t(declaredSize), linkTarget);
    out_ += data;
    Pad(out_);
    return *this;
}

MapPackWriter& MapPackWriter::File(const std::string& name, const std::string& data) {
    return Entry(name, '0', data);
}

MapPackWriter& MapPackWriter::Directory(const std::string& name) {
    // Adds a trailing slash unless the name is empty or already ends with one.
    return Entry(name.empty() || name.back() == '/' ? name : name + "/", '5', "");
}

MapPackWriter& MapPackWriter::Ustar(const std::string& prefix, const std::string& name, const std::string& data) {
    // Never writes a long-name record, and the prefix and name go into their own fields.
    Header(name, '0', data.size(), "", &prefix);
    out_ += data;
    Pad(out_);
    return *this;
}

MapPackWriter& MapPackWriter::PaxPath(const std::string& path) { return Pax("path", path); }

MapPackWriter& MapPackWriter::Pax(const std::string& key, const std::string& value) {
    std::string record = " " + key + "=" + value + "\n";
    size_t length = record.size() + 1;
    // The length prefix counts its own digits, so the loop searches for a fixed point. For
    // example, " path=abc\n" is 10 bytes: a length of 11 gives 2+10=12, so it fails; 12 gives
    // 2+10=12, so the record is "12 path=abc\n".
    while (std::to_string(length).size() + record.size() != length)
        ++length;
    record = std::to_string(length) + record;
    // Every extended header is named "PaxHeaders/x" and has type 'x'.
    Header("PaxHeaders/x", 'x', record.size(), "");
    out_ += record;
    Pad(out_);
    return *this;
}

std::string MapPackWriter::Finish() const {
    // Returns a copy, so out_ and Bytes() keep no end records.
    return out_ + std::string(2 * kRecord, '\0');
}

} // namespace sim
