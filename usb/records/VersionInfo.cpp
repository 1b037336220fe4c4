/*
 * Reads and writes a version as a class header followed by four 16-bit numbers, Major through
 * Build.
 */
#include "usb/records/VersionInfo.h"

#include "usb/records/ArchiveReader.h"
#include "usb/records/ArchiveWriter.h"

namespace update {

using usb::archive::ClassId;

void load(usb::archive::ArchiveReader& in, VersionInfo& v) {
    // Nothing past the header is consumed here, so any body of that version is left for whatever
    // reads next.
    if (in.readClassHeader(ClassId::VersionInfo) != 0)
        return;
    v.Major = in.readU16();
    v.Minor = in.readU16();
    v.Revision = in.readU16();
    v.Build = in.readU16();
}

void save(usb::archive::ArchiveWriter& out, const VersionInfo& v) {
    out.writeClassHeader(ClassId::VersionInfo);
    out.writeU16(v.Major);
    out.writeU16(v.Minor);
    out.writeU16(v.Revision);
    out.writeU16(v.Build);
}

} // namespace update
