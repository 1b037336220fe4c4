/*
 * Reads and writes the file record. The shared field sequence sits in detail so the
 * second-generation record can reuse it, and the class-header wrappers add the version handling.
 */
#include "usb/records/FileInfo.h"

#include "usb/records/ArchiveReader.h"
#include "usb/records/ArchiveWriter.h"

namespace update {

using usb::archive::ClassId;

namespace detail {

void loadFileFields(usb::archive::ArchiveReader& in, FileInfo& f, bool keepName) {
    if (keepName)
        f.Name = in.readText();
    else
        in.skipText();
    f.Date = in.readU32();
    f.Size = in.readU64();
    f.CRC = in.readU32();
    load(in, f.Version);
}

void saveFileFields(usb::archive::ArchiveWriter& out, const FileInfo& f) {
    out.writeText(f.Name);
    out.writeU32(f.Date);
    out.writeU64(f.Size);
    out.writeU32(f.CRC);
    save(out, f.Version);
}

} // namespace detail

void load(usb::archive::ArchiveReader& in, FileInfo& f) {
    if (in.readClassHeader(ClassId::FileInfo) != 0)
        return;
    detail::loadFileFields(in, f);
}

void save(usb::archive::ArchiveWriter& out, const FileInfo& f) {
    out.writeClassHeader(ClassId::FileInfo);
    detail::saveFileFields(out, f);
}

} // namespace update
