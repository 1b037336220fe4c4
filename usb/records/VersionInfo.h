#pragma once
// Four-part version carried inside the file records.
#include <cstdint>

namespace usb::archive {
class ArchiveReader;
class ArchiveWriter;
}

namespace update {

struct VersionInfo {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Revision = 0;
    uint16_t Build = 0;

    bool operator==(const VersionInfo& o) const {
        return Major == o.Major && Minor == o.Minor && Revision == o.Revision && Build == o.Build;
    }
    bool operator!=(const VersionInfo& o) const { return !(*this == o); }
};

// Only class version 0 has a body; an archive giving another version leaves the record
// as it was.
void load(usb::archive::ArchiveReader& in, VersionInfo& v);
void save(usb::archive::ArchiveWriter& out, const VersionInfo& v);

} // namespace update
