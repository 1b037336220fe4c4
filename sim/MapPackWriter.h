#pragma once
// Writes map packs (tar archives) for tests, benchmarks and fuzz seeds: GNU headers
// with long-name records as GNU tar writes them, and the odd and hostile entries
// (links, devices, escaping names, wrong sizes, cut archives) a reader must survive.
#include <cstdint>
#include <string>

namespace sim {

class MapPackWriter {
public:
    // A regular file; names over 99 bytes get a GNU long-name record first.
    MapPackWriter& File(const std::string& name, const std::string& data);
    MapPackWriter& Directory(const std::string& name);
    // Any entry as it stands: type flag, link target, and a declared size that may
    // differ from the data that follows (the data is padded to whole records).
    MapPackWriter& Entry(const std::string& name, char type, const std::string& data,
                         const std::string& linkTarget = "", std::int64_t declaredSize = -1);
    // A long-name record alone, with its declared size (-1: text length + 1).
    MapPackWriter& LongName(const std::string& name, std::int64_t declaredSize = -1, char type = 'L');
    // A POSIX extended header giving the next entry's path, or any one record of it
    // ("linkpath", "size", ...). Values are written as they stand, NUL bytes included.
    MapPackWriter& PaxPath(const std::string& path);
    MapPackWriter& Pax(const std::string& key, const std::string& value);
    // A regular file in a POSIX (ustar) header with its name prefix field; both fields
    // are written as they stand (cut to 155 and 100 bytes).
    MapPackWriter& Ustar(const std::string& prefix, const std::string& name, const std::string& data);

    // The archive with its two end records.
    std::string Finish() const;
    // The archive so far, without end records (for cutting).
    const std::string& Bytes() const { return out_; }

private:
    void Header(const std::string& name, char type, std::uint64_t size, const std::string& link,
                const std::string* prefix = nullptr);
    std::string out_;
};

} // namespace sim
