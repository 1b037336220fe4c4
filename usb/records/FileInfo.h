#pragma once
// File record of file transfers: a name (or device path, as the command defines it),
// time, size, checksum and version.
#include "usb/records/VersionInfo.h"

#include <cstdint>
#include <string>

namespace update {

struct FileInfo {
    std::string Name;
    uint32_t Date = 0;
    uint64_t Size = 0;
    uint32_t CRC = 0;
    VersionInfo Version;

    std::string getName() const { return Name; }
};

// Only class version 0 has a body; an archive giving another version leaves the record
// as it was.
void load(usb::archive::ArchiveReader& in, FileInfo& f);
void save(usb::archive::ArchiveWriter& out, const FileInfo& f);

namespace detail {
// The five fields shared by FileInfo and FileInfo2, without a class header. The name
// text is skipped when the caller names the record otherwise.
void loadFileFields(usb::archive::ArchiveReader& in, FileInfo& f, bool keepName = true);
void saveFileFields(usb::archive::ArchiveWriter& out, const FileInfo& f);
} // namespace detail

} // namespace update
